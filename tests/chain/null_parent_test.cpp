// Only the first block of an empty chain stands on a null parent. Later
// ones would be height-0 side blocks with bits of their own choosing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "chain/difficulty.h"
#include "core/hex.h"
#include "kit/chain_harness.h"

namespace murn {
namespace {

TEST(NullParent, LaterBlocksAreUnknownParentsAndChangeNothing) {
  kit::ChainHarness h(kit::KitNet::MainLike);
  h.InsertGenesis();
  h.MineBlocks(110);
  const std::string before = kit::StateDigest(h.chain);
  const size_t stored = h.chain.Counts().stored;
  h.err.Take();

  for (int i = 0; i < 50; ++i) {
    kit::BlockPlan plan;
    plan.parent = Bytes32{};
    plan.bits = REGTEST_FIXED_BITS;  // far easier than the chain's own
    plan.coinbase_value = MAX_COINBASE_UNITS;
    plan.tag = "null" + std::to_string(i);
    Block b = h.Make(plan);
    kit::SearchNonce(b);  // a real proof of work, at the block's own bits
    const BlockVerdict v = h.Accept(b);
    EXPECT_EQ(v.reason, RejectReason::OrphanParentUnknown) << i << " " << RejectReasonText(v.reason);
    EXPECT_FALSE(v.condemns_hash);
    EXPECT_FALSE(h.chain.IsKnownBlock(b.header.GetHash())) << i;
  }
  EXPECT_EQ(h.chain.Counts().stored, stored);
  EXPECT_EQ(kit::StateDigest(h.chain), before);
  EXPECT_EQ(h.err.Take(), "");

  // The genesis itself, long pruned from the side store, is a silent duplicate.
  const Block genesis = h.chain.GetBlock(0);
  ASSERT_FALSE(h.chain.HasStoredBlock(genesis.header.GetHash()));
  EXPECT_EQ(h.Accept(genesis, {true, false, false}).reason, RejectReason::DuplicateBlock);
  EXPECT_EQ(h.err.Take(), "");
  EXPECT_EQ(kit::StateDigest(h.chain), before);
}

}  // namespace
}  // namespace murn
