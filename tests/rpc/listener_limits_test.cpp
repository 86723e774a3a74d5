// Deadlines, the connection cap and stopping, on the RPC listener.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "rpc_http_fixture.h"

namespace murn::testkit {
namespace {

using namespace std::chrono_literals;

const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class RpcListenerLimitsTest : public RpcHttpTest {
 protected:
  void SetUp() override {
    threads_before_ = ThreadCount();
    rpc_.methods_["slow"] = [](const RpcServer::Params&) {
      std::this_thread::sleep_for(300ms);
      return std::string("1");
    };
    // A request deadline far above any scheduling delay of a loaded machine;
    // the deadline test restarts the server with a short one.
    StartWithDeadline(20s);
  }
  void StartWithDeadline(std::chrono::milliseconds deadline) {
    server_.reset();
    RpcHttpOptions options;
    options.request_deadline = deadline;
    options.max_connections = 4;
    StartServer(options);
  }
  bool Served(const std::string& reply) { return reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }
  int threads_before_ = 0;
};

TEST_F(RpcListenerLimitsTest, TricklingClientIsCutWhileOthersAreServed) {
  StartWithDeadline(600ms);
  std::atomic<bool> cut{false};
  std::thread trickler([&] {
    int fd = ConnectLoopback(port_);
    std::string req = Post(kCall);
    for (char c : req) {
      if (!SendText(fd, std::string(1, c))) break;
      std::this_thread::sleep_for(200ms);
      if (cut) break;
    }
    ::close(fd);
  });
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Served(Send(Post(kCall))));
  // The trickler's connection is closed at its deadline without a reply.
  int fd = ConnectLoopback(port_);
  SendText(fd, "POST / HTTP/1.1\r\n");
  EXPECT_EQ(ReadAll(fd), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(fd);
  cut = true;
  trickler.join();
}

TEST_F(RpcListenerLimitsTest, IdleConnectionsGiveTheirSlotsToNewOnesOldestFirst) {
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(ConnectLoopback(port_, i % 2 ? "127.0.0.2" : "127.0.0.3"));
    // Registered in this order.
    for (int w = 0; w < 200 && OpenConnections() < idle.size(); ++w) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(OpenConnections(), 4u);
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(Served(Send(Post(kCall)))) << round;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // The oldest idle one was closed without a reply; the younger ones stay.
    EXPECT_EQ(ReadAll(idle[round]), "") << round;
    for (size_t later = round + 1; later < idle.size(); ++later) {
      pollfd p{idle[later], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 0) << round << " " << later;
    }
    // Every slot taken again, by a younger one.
    idle.push_back(ConnectLoopback(port_, "127.0.0.4"));
    for (int w = 0; w < 200 && OpenConnections() != 4; ++w) std::this_thread::sleep_for(5ms);
  }
  for (int fd : idle) ::close(fd);
}

TEST_F(RpcListenerLimitsTest, SlotsBusyWithCompleteRequestsGet503ThenServiceResumes) {
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  rpc_.methods_["hold"] = [&](const RpcServer::Params&) {
    ++inside;
    while (!release) std::this_thread::sleep_for(2ms);
    return std::string("1");
  };
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i)
    holders.emplace_back([&] { EXPECT_TRUE(Served(Send(Post(R"({"id":1,"method":"hold","params":[]})")))); });
  for (int i = 0; i < 2000 && inside < 4; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(inside.load(), 4);
  int extra = ConnectLoopback(port_);
  EXPECT_EQ(ReadAll(extra), kBusy);
  ::close(extra);
  release = true;
  for (auto& t : holders) t.join();
  for (int i = 0; i < 200 && OpenConnections() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(Served(Send(Post(kCall))));
}

TEST_F(RpcListenerLimitsTest, ParallelClientsEachGetAnAnswerOrBusy) {
  std::atomic<int> served{0}, busy{0}, other{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&] {
      int fd = ConnectLoopback(port_);
      if (fd < 0) {
        ++other;
        return;
      }
      SendText(fd, Post(kCall));
      std::string reply = ReadAll(fd);
      ::close(fd);
      if (Served(reply)) ++served;
      // Busy, or pushed out by a newer connection before its request was read.
      else if (reply == kBusy || reply.empty()) ++busy;
      else {
        ++other;
        ADD_FAILURE() << errno << " [" << reply << "]";
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(served + busy, 200);
  EXPECT_GT(served.load(), 0);
  // The workers stay for the next clients: one per slot and one more.
  EXPECT_LE(ThreadCount(), threads_before_ + 5);
}

TEST_F(RpcListenerLimitsTest, StopWithIdleTricklingAndInFlightConnections) {
  int idle = ConnectLoopback(port_);
  int trickle = ConnectLoopback(port_);
  SendText(trickle, "POST / HT");
  std::thread in_flight([&] {
    std::string reply = Send(Post(R"({"id":2,"method":"slow","params":[]})"));
    // Served in full, or cut by the stop; never half an answer.
    EXPECT_TRUE(reply.empty() || reply.find(R"("result":1)") != std::string::npos) << reply;
  });
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  server_->Stop();
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(ReadAll(idle), "");
  in_flight.join();
  ::close(idle);
  ::close(trickle);
  server_.reset();
  EXPECT_TRUE(WaitForThreads(threads_before_));
}

}  // namespace
}  // namespace murn::testkit
