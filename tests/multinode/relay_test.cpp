// Mining announcements on a cycle of three nodes: each copy reaches every
// probe once and then stops circling.
#include <gtest/gtest.h>

#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

TEST(MultiNodeRelay, SolutionsAndSharesCrossATriangleOnce) {
  NodeProcess a("A"), b("B"), c("C");
  ASSERT_TRUE(StartNode(a));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));
  ASSERT_TRUE(StartNode(c, {a.p2p_address(), b.p2p_address()}));
  ASSERT_TRUE(b.WaitForLine("Connected to " + a.p2p_address()));
  ASSERT_TRUE(c.WaitForLine("Connected to " + b.p2p_address()));

  PeerProbe probe;
  auto at_a = Attach(probe, a);
  auto at_b = Attach(probe, b);
  auto at_c = Attach(probe, c);
  ASSERT_TRUE(at_a && at_b && at_c);
  // Handshakes between the nodes themselves are done by the time a ping
  // round trip through each of them is.
  std::this_thread::sleep_for(1s);

  const Bytes script = TestKey(5).GetP2PKHScript();
  const Bytes32 genesis = probe.HashAt(0);
  Bytes32 claimed{};
  claimed.fill(0x07);
  struct Case {
    const char* command;
    Bytes payload;
  };
  const Case cases[] = {{"solution", SolutionPayload(genesis, 1, 12345, script)},
                        {"comine", COMinePayload(genesis, 1, 54321, claimed, script)}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    ASSERT_TRUE(probe.Send(*at_a, k.command, k.payload));
    EXPECT_TRUE(probe.WaitCount(*at_b, k.command, 1));
    EXPECT_TRUE(probe.WaitCount(*at_c, k.command, 1));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(probe.Count(*at_b, k.command), 1u);
    EXPECT_EQ(probe.Count(*at_c, k.command), 1u);
    EXPECT_EQ(probe.Count(*at_a, k.command), 0u);  // never back to its sender
  }
}

}  // namespace
}  // namespace murn::kit
