// Misbehaviour bans on a real node: a flood of oversized inventory lists
// from one loopback address bans that address only, and never 127.0.0.1.
#include <gtest/gtest.h>

#include "scenario.h"

namespace murn::kit {
namespace {

// 5,000 "inv" frames whose count field says 1,001 items: one violation each.
Bytes InvFlood(uint32_t magic) {
  const Bytes one = FrameBytes(magic, "inv", Bytes{0xe9, 0x03});
  Bytes all;
  all.reserve(one.size() * 5'000);
  for (int i = 0; i < 5'000; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

TEST(MultiNodeBan, AFloodBansItsAddressButNotLoopbackOne) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe probe;
  const Bytes flood = InvFlood(probe.options().magic);

  auto from2 = Attach(probe, a, "127.0.0.2");
  ASSERT_TRUE(from2);
  const size_t mark = a.LineCount();
  ASSERT_TRUE(probe.SendRaw(*from2, flood));
  auto at = a.WaitForLine("[DoS] Banned peer 127.0.0.2", 30s, mark);
  ASSERT_TRUE(at);
  EXPECT_EQ(a.Lines(*at).front().text, "  [DoS] Banned peer 127.0.0.2 for 1 hour");
  EXPECT_TRUE(probe.WaitClosed(*from2));

  // The banned address is refused before a single frame; another is served.
  auto again = probe.Connect(a.p2p_port(), "127.0.0.2");
  if (again) {
    EXPECT_TRUE(probe.WaitClosed(*again, 10s));
    EXPECT_EQ(probe.Count(*again), 0u);
  }
  auto from3 = probe.Connect(a.p2p_port(), "127.0.0.3");
  ASSERT_TRUE(from3);
  EXPECT_TRUE(probe.WaitCount(*from3, "version", 1));

  // The same flood from 127.0.0.1 is only dropped.
  auto local = Attach(probe, a);
  ASSERT_TRUE(local);
  ASSERT_TRUE(probe.SendRaw(*local, flood));
  // Past the second the flood filled, a ping is answered again.
  std::this_thread::sleep_for(2s);
  bool answered = false;
  for (int i = 0; i < 5 && !answered; ++i) {
    ASSERT_TRUE(probe.Send(*local, "ping", Bytes(8, 0x11)));
    answered = probe.WaitCount(*local, "pong", 1, 2s);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(probe.Closed(*local));
  EXPECT_EQ(a.CountLines("Banned peer 127.0.0.1"), 0u);
}

}  // namespace
}  // namespace murn::kit
