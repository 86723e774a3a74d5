#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "core/compat_deadline_io.h"
#include "core/compat_socket.h"
#include "core/connection_registry.h"
#include "kit/loopback_client.h"

namespace murn::compat {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair over loopback TCP: client end and accepted server end.
struct TcpPair {
  TcpPair() {
    InitNetwork();
    listener = ListenTcp("127.0.0.1", 0, 4);
    client = testkit::ConnectLoopback(BoundPort(listener));
    server = ::accept(listener, nullptr, nullptr);
  }
  ~TcpPair() {
    CloseSocket(client);
    CloseSocket(server);
    CloseSocket(listener);
  }
  int listener = -1, client = -1, server = -1;
};

TEST(DeadlineIo, RecvWaitsNoLongerThanItsDeadline) {
  TcpPair p;
  ASSERT_GE(p.server, 0);
  uint8_t buf[16];
  auto start = Clock::now();
  EXPECT_EQ(RecvBefore(p.server, buf, sizeof buf, start + 150ms), RECV_TIMED_OUT);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 2s);
  EXPECT_EQ(RecvBefore(p.server, buf, sizeof buf, start - 1s), RECV_TIMED_OUT);  // already past

  ASSERT_TRUE(SendAll(p.client, reinterpret_cast<const uint8_t*>("abc"), 3));
  EXPECT_EQ(RecvBefore(p.server, buf, sizeof buf, Clock::now() + 2s), 3);
  ::shutdown(p.client, SHUT_WR);
  EXPECT_EQ(RecvBefore(p.server, buf, sizeof buf, Clock::now() + 2s), RECV_CLOSED);
}

TEST(DeadlineIo, SendToAPeerThatNeverReadsGivesUpAtTheDeadline) {
  TcpPair p;
  ASSERT_GE(p.server, 0);
  std::vector<uint8_t> big(64 << 20, 'x');
  auto start = Clock::now();
  EXPECT_FALSE(SendAllBefore(p.server, big.data(), big.size(), start + 200ms));
  EXPECT_LT(Clock::now() - start, 3s);
  // A reading peer gets everything.
  TcpPair q;
  std::thread reader([&] { testkit::ReadAll(q.client); });
  std::vector<uint8_t> some(1 << 20, 'y');
  EXPECT_TRUE(SendAllBefore(q.server, some.data(), some.size(), Clock::now() + 10s));
  ShutdownSocket(q.server);
  reader.join();
}

TEST(ConnectionRegistry, CapCloseAndWake) {
  TcpPair p;
  ConnectionRegistry reg;
  EXPECT_EQ(reg.Add(p.server, 1), ConnectionRegistry::AddResult::kAdded);
  // A slot whose request is in is kept.
  reg.MarkRequestRead(p.server);
  EXPECT_EQ(reg.Add(p.client, 1), ConnectionRegistry::AddResult::kFull);
  std::thread blocked([&] {
    uint8_t b;
    // Woken by Close's shutdown long before its own deadline.
    EXPECT_EQ(RecvBefore(p.server, &b, 1, Clock::now() + 30s), RECV_CLOSED);
    reg.Remove(p.server);
  });
  std::this_thread::sleep_for(50ms);
  auto start = Clock::now();
  reg.Close();
  reg.WaitEmpty();
  EXPECT_LT(Clock::now() - start, 5s);
  blocked.join();
  EXPECT_EQ(reg.Add(p.client, 8), ConnectionRegistry::AddResult::kClosed);
  EXPECT_EQ(reg.Count(), 0u);
}

// Three slots; the sockets are server ends of loopback pairs so that an
// eviction is seen as the stream's end.
TEST(ConnectionRegistry, FullSlotsGoToTheNewcomerFromTheOldestIdleConnection) {
  std::vector<std::unique_ptr<TcpPair>> pairs;
  for (int i = 0; i < 8; ++i) pairs.push_back(std::make_unique<TcpPair>());
  auto fd = [&](int i) { return pairs[i]->server; };
  auto ended = [&](int i) {
    uint8_t b;
    return RecvBefore(fd(i), &b, 1, Clock::now() + 20ms) == RECV_CLOSED;
  };
  ConnectionRegistry reg;
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reg.Add(fd(i), 3), ConnectionRegistry::AddResult::kAdded);
  reg.MarkRequestRead(fd(0));
  // 0 is busy, so 1 is the oldest idle one.
  EXPECT_EQ(reg.Add(fd(3), 3), ConnectionRegistry::AddResult::kAdded);
  EXPECT_FALSE(ended(0));
  EXPECT_TRUE(ended(1));
  EXPECT_FALSE(ended(2));
  EXPECT_EQ(reg.Evictions(), 1u);
  // The evicted one keeps its entry until its thread removes it, but no
  // longer holds a slot.
  EXPECT_EQ(reg.Count(), 4u);
  EXPECT_EQ(reg.Add(fd(4), 3), ConnectionRegistry::AddResult::kAdded);
  EXPECT_TRUE(ended(2));
  reg.Remove(fd(1));
  reg.Remove(fd(2));
  EXPECT_EQ(reg.Count(), 3u);
  // Every slot busy: refused, nobody evicted.
  reg.MarkRequestRead(fd(3));
  reg.MarkRequestRead(fd(4));
  EXPECT_EQ(reg.Add(fd(5), 3), ConnectionRegistry::AddResult::kFull);
  EXPECT_FALSE(ended(0) || ended(3) || ended(4));
  EXPECT_EQ(reg.Evictions(), 2u);
  // Evicted connections still leaving count against a second cap.
  ConnectionRegistry small;
  ASSERT_EQ(small.Add(fd(5), 1), ConnectionRegistry::AddResult::kAdded);
  EXPECT_EQ(small.Add(fd(6), 1), ConnectionRegistry::AddResult::kAdded);
  EXPECT_EQ(small.Add(fd(7), 1), ConnectionRegistry::AddResult::kFull);
  small.Remove(fd(5));
  EXPECT_EQ(small.Add(fd(7), 1), ConnectionRegistry::AddResult::kAdded);
}

}  // namespace
}  // namespace murn::compat
