// A real node fed a tampered copy of an honest block by one peer still
// takes the honest block and its child from another.
#include <gtest/gtest.h>

#include "scenario.h"

namespace murn::kit {
namespace {

TEST(MultiNodeTamperedCopy, HonestBlockFromAnotherPeerStillConnects) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe probe;
  probe.ExtendBy(2);
  auto tamperer = Attach(probe, a, "127.0.0.2");
  auto honest_peer = Attach(probe, a, "127.0.0.3");
  ASSERT_TRUE(tamperer && honest_peer);
  ASSERT_TRUE(ReachesTip(a, 2, probe.TipHashHex()));

  size_t pongs = 0;
  for (BodyTamper how : {BodyTamper::Emptied, BodyTamper::CoinbaseWithSecondInput,
                         BodyTamper::CoinbaseAboveTenSubsidies}) {
    SCOPED_TRACE(static_cast<int>(how));
    // Not yet on the probe's chain, so no answer of the probe serves it first.
    const Block honest = probe.Build();
    Block copy = honest;
    TamperBody(copy, how);
    ASSERT_TRUE(probe.SendBlock(*tamperer, copy));
    // The node answers in order: the copy is judged once the pong is back.
    ASSERT_TRUE(probe.Send(*tamperer, "ping", Bytes(8, 0x01)));
    ASSERT_TRUE(probe.WaitCount(*tamperer, "pong", ++pongs));

    ASSERT_EQ(probe.Extend().GetHash(), honest.GetHash());
    const Block child = probe.Extend();
    ASSERT_TRUE(probe.SendBlock(*honest_peer, honest));
    ASSERT_TRUE(probe.SendBlock(*honest_peer, child));
    ASSERT_TRUE(ReachesTip(a, probe.TipHeight(), probe.TipHashHex()));
  }
  EXPECT_FALSE(probe.Closed(*honest_peer));
  for (const char* reason : {"empty_transactions", "tx0_not_coinbase", "coinbase_over_10x"}) {
    EXPECT_TRUE(a.WaitForLine(std::string("[AddBlock reject h=0] ") + reason, 10s)) << reason;
  }
}

}  // namespace
}  // namespace murn::kit
