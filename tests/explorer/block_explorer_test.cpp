/*
 * Tests a running BlockExplorer over real loopback sockets, using the testkit helpers to connect,
 * send, read and exchange. SetUp starts an explorer with four connection slots and a 20 s request
 * deadline on a port the OS picks. Replies are compared byte for byte with serialized HttpResponse
 * values, so the tests pin the wire format as well as the routing. Counters such as
 * requests_served_ and active_handlers_ are polled in short sleep loops, because worker threads
 * update them after the client already has its reply. The thread count taken in SetUp is the
 * baseline for checks that workers are reused and that Stop joins them.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "explorer/block_explorer.h"
#include "kit/loopback_client.h"
#include "rpc/rpc_server.h"

namespace murn::explorer {
namespace {

using namespace std::chrono_literals;
using testkit::ConnectLoopback;
using testkit::Exchange;
using testkit::ReadAll;
using testkit::SendText;

class BlockExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the explorer starts, so later checks can tell the explorer's workers apart from
    // the process's own threads.
    threads_before_ = testkit::ThreadCount();
    // A request deadline far above any scheduling delay of a loaded machine;
    // the deadline test starts an explorer of its own with a short one.
    StartExplorer(explorer_, 20s);
    port_ = explorer_.BoundPort();
  }
  // Static, so a test can also start a second explorer with a deadline of its own; port 0 lets the
  // OS choose, and BoundPort reads the choice back.
  static void StartExplorer(BlockExplorer& explorer, std::chrono::milliseconds deadline) {
    ExplorerOptions options;
    options.request_deadline = deadline;
    // Four slots: the idle-eviction and busy tests fill exactly this many.
    options.max_connections = 4;
    explorer.SetOptions(options);
    explorer.SetPort(0);
    ASSERT_TRUE(explorer.Start());
  }
  // Built from HttpResponse::NotFound itself, so the expected bytes follow whatever that response
  // serializes to, headers included.
  static std::string NotFoundWire(const std::string& path) { return HttpResponse::NotFound(path).Serialize(); }

  // No chain and no other collaborator, which is why an empty request line renders a dashboard of
  // no chain.
  BlockExplorer explorer_{nullptr, nullptr};
  uint16_t port_ = 0;
  int threads_before_ = 0;
};

// Reads private members directly to check the values a fresh, unstarted explorer holds.
TEST_F(BlockExplorerTest, ConstructionDefaults) {
  BlockExplorer fresh(nullptr, nullptr);
  EXPECT_EQ(fresh.port_, 8080);
  EXPECT_EQ(fresh.proposals_fallback_, "[]");
  EXPECT_EQ(fresh.requests_served_, 0u);
  EXPECT_EQ(fresh.rpc_, nullptr);
}

TEST_F(BlockExplorerTest, UnroutedPathsAreAnsweredNotFound) {
  // Covers a CRLF request with a header and a bare-LF request; a quote in the path must come back
  // in the reply exactly as NotFound renders it.
  EXPECT_EQ(Exchange(port_, "GET /block/1 HTTP/1.1\r\nHost: x\r\n\r\n"), NotFoundWire("/block/1"));
  EXPECT_EQ(Exchange(port_, "GET /a\"b HTTP/1.1\n\n"), NotFoundWire("/a\"b"));
  // Only the status line is checked; the serialized 404 still carries the reason text "OK".
  EXPECT_EQ(Exchange(port_, "GET /x?y HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 OK\r\n", 0), 0u);
}

TEST_F(BlockExplorerTest, SilentConnectionIsClosedUnansweredAndCounted) {
  uint64_t before = explorer_.requests_served_;
  int fd = ConnectLoopback(port_);
  ::shutdown(fd, SHUT_WR);
  // Nothing arrived: no reply, which a browser could take for that of a
  // request it sends later on a socket it opened ahead of use.
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
  // Polls for up to 200 × 5 ms = 1 s, since the count is bumped on the worker only after the
  // socket closes.
  for (int i = 0; i < 200 && explorer_.requests_served_ != before + 1; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(explorer_.requests_served_, before + 1);
  // A request without a path is the dashboard (of no chain here).
  const std::string reply = Exchange(port_, "\r\n\r\n");
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u) << reply.substr(0, 200);
  EXPECT_NE(reply.find("<title>Dashboard &mdash; MURN Explorer</title>"), std::string::npos);
}

TEST_F(BlockExplorerTest, LongPathReplyArrivesWhole) {
  // A 60,001-byte path echoed back: the client must read the whole long reply and match it
  // exactly.
  std::string path = "/" + std::string(60'000, 'p');
  EXPECT_EQ(Exchange(port_, "GET " + path + " HTTP/1.1\r\n\r\n"), NotFoundWire(path));
}

TEST_F(BlockExplorerTest, TricklingClientIsAnsweredAtItsDeadline) {
  BlockExplorer brisk(nullptr, nullptr);
  // 600 ms deadline with one byte sent every 200 ms, so only about "GET" has arrived when it
  // expires; the full 31-byte request would take about 6 s.
  StartExplorer(brisk, 600ms);
  const uint16_t port = brisk.BoundPort();
  int slow = ConnectLoopback(port);
  std::atomic<bool> done{false};
  std::thread trickler([&] {
    for (char c : std::string("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n")) {
      // Stops when the test has its reply, or when a send fails because the explorer closed the
      // socket.
      if (done || !SendText(slow, std::string(1, c))) break;
      std::this_thread::sleep_for(200ms);
    }
  });
  auto start = std::chrono::steady_clock::now();
  // Three other clients are answered while the trickler still holds its connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Exchange(port, "GET /a HTTP/1.1\r\n\r\n"), NotFoundWire("/a"));
  // What arrived before the deadline is answered: "GET" and the path cut
  // short (none yet: the dashboard; a piece of it: not found).
  std::string reply = ReadAll(slow);
  EXPECT_TRUE(reply.rfind("HTTP/1.1 404 OK\r\n", 0) == 0 || reply.rfind("HTTP/1.1 200 OK\r\n", 0) == 0) << reply.substr(0, 100);
  // Far below the roughly 6 s that the whole trickled request would need.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  done = true;
  trickler.join();
  ::close(slow);
}

TEST_F(BlockExplorerTest, IdleConnectionsGiveTheirSlotsToNewOnesOldestFirst) {
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(ConnectLoopback(port_, i % 2 ? "127.0.0.2" : "127.0.0.3"));
    // Each connection is waited into its slot before the next one opens, so their ages are
    // strictly ordered.
    for (int w = 0; w < 200 && explorer_.active_handlers_ < idle.size(); ++w) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(explorer_.active_handlers_, 4u);
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(port_, "GET /b HTTP/1.1\r\n\r\n"), NotFoundWire("/b")) << round;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Round r must evict idle[r], the oldest connection still open; the eviction shows as a close
    // with no reply.
    EXPECT_EQ(ReadAll(idle[round]), "") << round;
    // Every slot taken again, by a younger one.
    idle.push_back(ConnectLoopback(port_, "127.0.0.4"));
    for (int w = 0; w < 200 && explorer_.active_handlers_ != 4; ++w) std::this_thread::sleep_for(5ms);
  }
  for (int fd : idle) ::close(fd);
}

// All slots busy answering: the 503 carries the headers of every answer.
TEST_F(BlockExplorerTest, CapThenResumeAndStop) {
  // getproposals is replaced by a handler that blocks until release. The four slots are then busy
  // answering rather than idle, so none of them can be evicted.
  RpcServer rpc(nullptr, nullptr, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  rpc.methods_["getproposals"] = [&](const RpcServer::Params&) {
    ++inside;
    while (!release) std::this_thread::sleep_for(2ms);
    return std::string("[]");
  };
  explorer_.rpc_ = &rpc;
  std::vector<std::thread> holders;
  for (int i = 0; i < 4; ++i)
    holders.emplace_back([&] {
      const std::string reply = Exchange(port_, "GET /api/proposals HTTP/1.1\r\n\r\n");
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
    });
  // Up to 2000 × 5 ms = 10 s for all four requests to reach the handler.
  for (int i = 0; i < 2000 && inside < 4; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(inside.load(), 4);
  int extra = ConnectLoopback(port_);
  HttpResponse busy;
  busy.status = 503;
  busy.status_text = "Service Unavailable";
  const std::string wire = ReadAll(extra);
  // The expected value is a bare HttpResponse with only the status set, so the busy reply must
  // carry the same default headers as any other answer.
  EXPECT_EQ(wire, busy.Serialize());
  EXPECT_NE(wire.find("\r\nX-Content-Type-Options: nosniff\r\n"), std::string::npos);
  EXPECT_NE(wire.find("\r\nContent-Security-Policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'\r\n"),
            std::string::npos);
  ::close(extra);
  release = true;
  for (auto& t : holders) t.join();
  // Detached before the local RpcServer goes out of scope, since explorer_ outlives it.
  explorer_.rpc_ = nullptr;
  // Waits for the handlers to end, so the following exchange finds a free slot.
  for (int i = 0; i < 200 && explorer_.active_handlers_ > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Exchange(port_, "GET /b HTTP/1.1\r\n\r\n"), NotFoundWire("/b"));

  // A half-sent request keeps a handler in the middle of a read, and Stop must end it well before
  // the 20 s deadline.
  int held = ConnectLoopback(port_);
  SendText(held, "GET /h");
  std::this_thread::sleep_for(50ms);
  auto start = std::chrono::steady_clock::now();
  explorer_.Stop();
  // A second Stop must return at once and leave the explorer stopped.
  explorer_.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(explorer_.active_handlers_, 0u);
  ::close(held);
  // All explorer workers must be gone, bringing the thread count back to the SetUp baseline.
  EXPECT_TRUE(testkit::WaitForThreads(threads_before_));
  // After Stop a new explorer can start; a second one on a port already bound must fail to Start.
  BlockExplorer again(nullptr, nullptr);
  again.SetPort(0);
  EXPECT_TRUE(again.Start());
  BlockExplorer taken(nullptr, nullptr);
  taken.SetPort(again.BoundPort());
  EXPECT_FALSE(taken.Start());
}

// 200 concurrent clients against four slots.
TEST_F(BlockExplorerTest, ParallelClientsEachGetAnAnswerOrBusy) {
  std::atomic<int> answered{0}, busy{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    clients.emplace_back([&] {
      std::string reply = Exchange(port_, "GET /p HTTP/1.1\r\n\r\n");
      if (reply == NotFoundWire("/p")) ++answered;
      // Busy, or pushed out by a newer connection before its request was read.
      else if (reply.rfind("HTTP/1.1 503 ", 0) == 0 || reply.empty()) ++busy;
      else ADD_FAILURE() << "[" << reply << "]";
    });
  }
  for (auto& t : clients) t.join();
  // Each client falls into exactly one of the two classes, and any other reply already failed
  // inside its thread.
  EXPECT_EQ(answered + busy, 200);
  EXPECT_GT(answered.load(), 0);
  // The workers stay for the next clients: one per slot and one more.
  EXPECT_LE(testkit::ThreadCount(), threads_before_ + 5);
}

}  // namespace
}  // namespace murn::explorer
