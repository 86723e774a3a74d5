// Every slot of a real node's RPC service and explorer held by connections
// that send nothing, re-opened as soon as they are closed: the owner's call
// and the dashboard still answer at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kit/loopback_client.h"
#include "scenario.h"

namespace murn::kit {
namespace {

// `count` silent connections to a port from 127.0.0.2 .. 127.0.0.9; a
// thread re-opens each one the server closes until the set is destroyed.
class IdleSet {
 public:
  IdleSet(uint16_t port, size_t count) : port_(port) {
    for (size_t i = 0; i < count; ++i) fds_.push_back(Open(i));
    renewer_ = std::thread([this] { Renew(); });
  }
  ~IdleSet() {
    stop_ = true;
    renewer_.join();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  size_t Opened() const { return opened_; }
  size_t Renewed() const { return renewed_; }

 private:
  int Open(size_t i) {
    const std::string source = "127.0.0." + std::to_string(2 + i % 8);
    ++opened_;
    return testkit::ConnectLoopback(port_, source.c_str());
  }
  void Renew() {
    while (!stop_) {
      std::vector<pollfd> polled;
      for (int fd : fds_) polled.push_back(pollfd{fd, POLLIN, 0});
      ::poll(polled.data(), polled.size(), 10);
      for (size_t i = 0; i < fds_.size(); ++i) {
        if (fds_[i] >= 0 && polled[i].revents == 0) continue;
        if (fds_[i] >= 0) ::close(fds_[i]);
        fds_[i] = Open(i);
        ++renewed_;
      }
    }
  }

  uint16_t port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> opened_{0};
  std::atomic<size_t> renewed_{0};
  std::thread renewer_;
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(MultiNodeServiceSlots, IdleConnectionsInEverySlotDoNotLockOutTheOwner) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  const std::string dashboard = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(testkit::Exchange(a.explorer_port(), dashboard).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  IdleSet rpc_idle(a.rpc_port(), 64);
  IdleSet explorer_idle(a.explorer_port(), 64);
  // Give the node time to register all 128 before the owner comes.
  std::this_thread::sleep_for(500ms);
  std::chrono::milliseconds slowest_call{0}, slowest_page{0};
  for (int round = 0; round < 5; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(a.BlockCount().has_value()) << round;
    slowest_call = std::max(slowest_call, Since(t0));
    t0 = std::chrono::steady_clock::now();
    const std::string page = testkit::Exchange(a.explorer_port(), dashboard);
    slowest_page = std::max(slowest_page, Since(t0));
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << round << ": " << page.substr(0, 80);
    std::this_thread::sleep_for(100ms);
  }
  std::printf("[service slots] slowest getblockcount %lld ms, slowest dashboard %lld ms; re-opened %zu + %zu\n",
              static_cast<long long>(slowest_call.count()), static_cast<long long>(slowest_page.count()),
              rpc_idle.Renewed(), explorer_idle.Renewed());
  EXPECT_LT(slowest_call, 1s);
  EXPECT_LT(slowest_page, 1s);
  // Each owner's connection pushed an idle one out, which came back.
  EXPECT_GE(rpc_idle.Renewed(), 5u);
  EXPECT_GE(explorer_idle.Renewed(), 5u);
  a.Stop();
}

}  // namespace
}  // namespace murn::kit
