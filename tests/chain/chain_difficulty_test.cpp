// Difficulty, median time and proof of work as the chain applies them.
#include <gtest/gtest.h>

#include <shared_mutex>

#include "chain/chain_test_access.h"
#include "chain/difficulty.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "kit/chain_fixture.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainHarness;
using kit::KitNet;

// Extends the tip by one block with the given time.
void MineAt(ChainHarness& h, uint32_t time) {
  BlockPlan plan;
  plan.time = time;
  h.Mine(plan);
}

uint32_t TimeAt(const Blockchain& c, uint64_t height) { return c.GetBlock(height).header.time; }

TEST(ChainDifficulty, EmptyChainAndRegtest) {
  ChainHarness reg;
  EXPECT_EQ(reg.chain.ComputeNextBits(), EMPTY_CHAIN_BITS);
  reg.InsertGenesis();
  EXPECT_EQ(reg.chain.ComputeNextBits(), REGTEST_FIXED_BITS);  // templates stay acceptable
  ChainHarness main(KitNet::MainLike);
  EXPECT_EQ(main.chain.ComputeNextBits(), EMPTY_CHAIN_BITS);
}

TEST(ChainDifficulty, GenesisBitsUntilTip100ThenRetarget) {
  ChainHarness h(KitNet::MainLike);
  h.InsertGenesis();
  const uint32_t g = TimeAt(h.chain, 0);
  for (uint32_t i = 1; i <= 99; ++i) MineAt(h, g + 10 * i);
  EXPECT_EQ(h.chain.ComputeNextBits(), 0x1f00ffffu);  // tip 99
  MineAt(h, g + 1'000);                                // tip 100, span 1,000 s over heights 0..100
  EXPECT_EQ(h.chain.ComputeNextBits(), 0x1e3fff00u);

  // The next block must carry exactly that; the old bits are refused.
  BlockPlan stale;
  stale.bits = 0x1f00ffff;
  Block b = h.Make(stale);
  EXPECT_EQ(h.Accept(b, {true, false, false}).reason, RejectReason::BadDifficultyBits);
  h.Mine();
  EXPECT_EQ(h.chain.Tip().header.bits, 0x1e3fff00u);
  EXPECT_EQ(h.chain.ComputeNextBits(), 0x1e3fff00u);  // tip 101: no retarget
}

TEST(ChainDifficulty, WindowGrowsTo1440AtTip1440) {
  ChainHarness h(KitNet::MainLike);
  h.InsertGenesis();
  const uint32_t g = TimeAt(h.chain, 0);
  // 60 s blocks up to 1,340, then 30 s blocks: the 100-block windows up to
  // 1,300 are on schedule and the later ones are not.
  uint32_t t = g;
  for (uint32_t i = 1; i <= 1'439; ++i) MineAt(h, t += (i <= 1'340 ? 60 : 30));
  const Block tip1439 = h.chain.Tip();
  EXPECT_EQ(h.chain.ComputeNextBits(), tip1439.header.bits);  // 1,439 is no multiple of 100
  MineAt(h, t += 30);
  const uint32_t bits = h.chain.Tip().header.bits;
  const uint32_t want = RetargetBits(bits, TimeAt(h.chain, 1'440) - TimeAt(h.chain, 0), 1'440);
  EXPECT_EQ(h.chain.ComputeNextBits(), want);
  EXPECT_NE(want, RetargetBits(bits, TimeAt(h.chain, 1'440) - TimeAt(h.chain, 1'340), 100));
}

TEST(ChainDifficulty, SideBranchIsJudgedOnItsOwnHistory) {
  ChainHarness h(KitNet::MainLike);
  h.InsertGenesis();
  const uint32_t g = TimeAt(h.chain, 0);
  for (uint32_t i = 1; i <= 99; ++i) MineAt(h, g + 60 * i);
  const Bytes32 fork = h.chain.Tip().header.GetHash();
  MineAt(h, g + 60 * 100);  // active tip 100 on schedule
  // A sibling of block 100 stamped fast: its child needs the branch's own
  // retarget, not the active chain's.
  BlockPlan side;
  side.parent = fork;
  side.time = g + 60 * 99 + 1;
  side.tag = "side";
  const Block s100 = h.Make(side);
  ASSERT_TRUE(h.Accept(s100, {true, false, false}).accepted);
  const uint32_t branch_bits = *h.chain.RequiredBitsAfter(s100.header.GetHash());
  EXPECT_EQ(branch_bits, RetargetBits(0x1f00ffff, s100.header.time - g, 100));
  EXPECT_NE(branch_bits, h.chain.ComputeNextBits());
  BlockPlan child;
  child.parent = s100.header.GetHash();
  child.tag = "side";
  child.bits = h.chain.ComputeNextBits();  // the active chain's value is wrong here
  EXPECT_EQ(h.Accept(h.Make(child), {true, false, false}).reason, RejectReason::BadDifficultyBits);
}

TEST(MedianTime, LastElevenOfTheBranch) {
  ChainHarness h;
  h.InsertGenesis();
  EXPECT_EQ(ChainTestAccess(h.chain).MedianTimePast(), TimeAt(h.chain, 0));  // one block
  const uint32_t g = TimeAt(h.chain, 0);
  MineAt(h, g + 500);
  EXPECT_EQ(ChainTestAccess(h.chain).MedianTimePast(), g + 500);  // two: the later one
  // Times out of order, each above the median so far. With 13 blocks only
  // the last 11 count: over all 13 the median would be g + 620.
  const uint32_t offsets[] = {600, 550, 700, 560, 800, 610, 900, 620, 1'000, 630, 640};
  for (uint32_t o : offsets) MineAt(h, g + o);
  ASSERT_EQ(h.chain.TipHeight() + 1, 13u);
  EXPECT_EQ(ChainTestAccess(h.chain).MedianTimePast(), g + 630);
}

TEST(ProofOfWork, GenesisMissesItsOwnTarget) {
  const Block g = CreateGenesisBlock();
  EXPECT_FALSE(Blockchain::VerifyBlockPoW(g));
  const auto d = mining::MurnHash(g.header.Serialize());
  EXPECT_EQ(BytesToHex(Bytes(d.begin(), d.end())), "8f8bba2142d6eb29dbeb22771b3746c19fa2056e6f1f16c2b050e851575a10c4");
}

TEST(ProofOfWork, MinedBlockMeetsItsBitsAndBadBitsNeverDo) {
  ChainHarness h;
  h.InsertGenesis();
  Block b = h.Make();
  EXPECT_TRUE(Blockchain::VerifyBlockPoW(b));
  for (uint32_t bits : {0x0200ffffu, 0x2100ffffu, 0x20000000u}) {
    Block x = b;
    x.header.bits = bits;
    for (int i = 0; i < 8; ++i, ++x.header.nonce) EXPECT_FALSE(Blockchain::VerifyBlockPoW(x)) << std::hex << bits;
  }
}

}  // namespace
}  // namespace murn
