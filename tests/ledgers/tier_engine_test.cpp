/*
 * Checks TierEngine, which ranks a mining script into tiers 0 to 5 by how many 1,440-block windows
 * below the tip hold at least one of its blocks. It reports the result as a TierInfo or as JSON
 * that also shows the address's stake from a StakingLedger. The fixture sets the tip and the
 * script's heights directly through ChainTestAccess, so window counts come out exact. Window k
 * covers the 1,440 heights ending kW × k below the tip. The tiers need 7 of the last 14, 21 of 30,
 * 150 of 180, 300 of 365 and 900 of 1,095 windows, and Diamond is reached without meeting
 * Platinum's rule.
 */
#include "chain/chain_test_access.h"
#include "ledgers/tier_engine.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "ledgers/staking_ledger.h"

namespace murn {
namespace {

constexpr char kScript[] = "76a914000102030405060708090a0b0c0d0e0f1011121388ac";
// Blocks per window.
constexpr uint64_t kW = 1440;
// Tip with 1,095 complete windows below it.
constexpr uint64_t kDeepTip = 1439 + kW * 1094 + 500;

class TierEngineTest : public ::testing::Test {
 protected:
  // Miner statistics set directly: one block at the top of each listed window.
  void SetWindows(uint64_t tip, const std::vector<uint64_t>& windows, const std::string& script = kScript) {
    ChainTestAccess(chain).SetTipHeight(tip);
    std::vector<uint64_t> heights;
    for (uint64_t k : windows) heights.push_back(tip - kW * k);
    // Heights are stored ascending; BronzeExampleJson relies on the tip's own height being the
    // last element.
    std::sort(heights.begin(), heights.end());
    ChainTestAccess(chain).SetMinerBlocks(script, heights.size());
    ChainTestAccess(chain).SetMinerHeights(script, heights);
  }
  // Returns window indices from through from + n − 1; Range(0, 8) is windows 0 to 7.
  static std::vector<uint64_t> Range(uint64_t from, uint64_t n) {
    std::vector<uint64_t> v;
    for (uint64_t k = from; k < from + n; ++k) v.push_back(k);
    return v;
  }

  Blockchain chain;
  StakingLedger staking;
  TierEngine engine{&chain, &staking};
};

TEST_F(TierEngineTest, NeverMinedScriptIsTierZeroAndIsNotInserted) {
  ChainTestAccess(chain).SetTipHeight(kDeepTip);
  // GetTier on an unknown script must not create entries for it in the chain's miner maps, as the
  // last two checks confirm.
  const TierInfo t = engine.GetTier(kScript);
  EXPECT_EQ(t.tier, 0);
  EXPECT_EQ(t.blocks_mined, 0u);
  EXPECT_EQ(t.name, "");
  EXPECT_FALSE(t.rolling_window);
  EXPECT_EQ(t.description, "Mine at least 7 of the last 14 days to reach Bronze");
  const std::string json = engine.GetTierJSON(kScript, "nobody");
  // Tier 0 reports type block_count with zero blocks required, while ranked tiers report
  // rolling_window.
  EXPECT_EQ(json,
            "{\"tier\":0,\"name\":\"\",\"multiplier\":1.00,\"description\":\"Mine at least 7 of the last 14 days to "
            "reach Bronze\",\"blocks_mined\":0,\"staked_murn\":0.00000000,\"next_tier\":\"Bronze\","
            "\"type\":\"block_count\",\"blocks_required\":0,\"blocks_to_next\":0}");
  EXPECT_TRUE(chain.MinerBlockCounts().empty());
  EXPECT_TRUE(chain.MinerHeights(kScript).empty());
}

TEST_F(TierEngineTest, BronzeExampleJson) {
  // 9 blocks in 8 of the last 14 windows, at tip 20,159.
  SetWindows(20'159, Range(0, 8));
  std::vector<uint64_t> heights = chain.MinerHeights(kScript);
  // Inserting before the last element puts 20,158 in window 0 and keeps the heights ascending. The
  // extra block raises blocks_mined to 9 but not windows_active.
  heights.insert(heights.end() - 1, 20'159 - 1);  // a second block in window 0
  ChainTestAccess(chain).SetMinerHeights(kScript, heights);
  ChainTestAccess(chain).SetMinerBlocks(kScript, 9);
  EXPECT_EQ(engine.GetTierJSON(kScript, "nobody"),
            "{\"tier\":1,\"name\":\"Bronze\",\"multiplier\":1.25,\"description\":\"7 of last 14 days active\","
            "\"blocks_mined\":9,\"staked_murn\":0.00000000,\"next_tier\":\"Silver\",\"type\":\"rolling_window\","
            "\"windows_active\":8,\"windows_total\":14,\"windows_required\":7}");
}

TEST_F(TierEngineTest, SevenOfFourteenWindowsAtTip20159IsBronze) {
  // 20,159 = 1,439 + 1,440 × 13, so exactly 14 complete windows lie below this tip, and these
  // seven spread across them meet Bronze.
  SetWindows(20'159, {0, 2, 4, 6, 8, 10, 13});
  const TierInfo t = engine.GetTier(kScript);
  EXPECT_EQ(t.tier, 1);
  EXPECT_DOUBLE_EQ(t.multiplier, 1.25);
  EXPECT_EQ(t.windows_active, 7u);
  EXPECT_EQ(t.windows_total, 14u);
  EXPECT_EQ(t.windows_required, 7u);
  EXPECT_EQ(t.blocks_mined, 7u);
}

TEST_F(TierEngineTest, BelowTip1439NoWindowCounts) {
  SetWindows(1'438, {});
  // Heights 0 to 1,438 are 1,439 blocks, one short of a whole window, so no window counts however
  // densely they are mined.
  std::vector<uint64_t> all(1'439);
  for (uint64_t i = 0; i < all.size(); ++i) all[i] = i;
  ChainTestAccess(chain).SetMinerHeights(kScript, all);
  ChainTestAccess(chain).SetMinerBlocks(kScript, all.size());
  EXPECT_EQ(engine.GetTier(kScript).tier, 0);
  EXPECT_EQ(engine.GetTier(kScript).blocks_mined, 1'439u);
}

TEST_F(TierEngineTest, WindowEdges) {
  const uint64_t h = 20'159;
  ChainTestAccess(chain).SetTipHeight(h);
  ChainTestAccess(chain).SetMinerHeights(kScript, {h - 1439});
  // Window 0 reaches from the tip down to 1,439 below it; the second argument is how many windows
  // are examined.
  EXPECT_EQ(chain.GetActiveWindowCount(kScript, 1, h), 1u);  // window 0
  ChainTestAccess(chain).SetMinerHeights(kScript, {h - 1440});
  EXPECT_EQ(chain.GetActiveWindowCount(kScript, 1, h), 0u);
  EXPECT_EQ(chain.GetActiveWindowCount(kScript, 2, h), 1u);  // window 1
}

TEST_F(TierEngineTest, EachTierThreshold) {
  struct Case {
    uint64_t windows;
    int32_t short_tier;  // with `windows` active windows
    int32_t tier;        // with one more
  } cases[] = {{899, 4, 5}, {299, 3, 4}, {149, 2, 3}, {20, 1, 2}, {6, 0, 1}};
  const char* names[] = {"", "Bronze", "Silver", "Gold", "Platinum", "Diamond"};
  const double multipliers[] = {1.0, 1.25, 1.5, 2.0, 2.5, 3.0};
  for (const auto& c : cases) {
    // Windows from 0 upward are contiguous, so the count also meets every lower tier's
    // recent-window rule.
    SetWindows(kDeepTip, Range(0, c.windows));
    EXPECT_EQ(engine.GetTier(kScript).tier, c.short_tier) << c.windows;
    SetWindows(kDeepTip, Range(0, c.windows + 1));
    const TierInfo t = engine.GetTier(kScript);
    EXPECT_EQ(t.tier, c.tier) << c.windows;
    EXPECT_EQ(t.name, names[c.tier]);
    EXPECT_DOUBLE_EQ(t.multiplier, multipliers[c.tier]);
    EXPECT_EQ(t.windows_active, c.windows + 1);
  }
}

TEST_F(TierEngineTest, DiamondNeedsNoPlatinumAndCountsAllWindows) {
  // 900 active windows, none of them among the last 195.
  SetWindows(kDeepTip, Range(195, 900));
  // At most 365 − 195 = 170 of Platinum's 365 windows can be active, so Platinum's rule fails
  // here.
  EXPECT_LT(chain.GetActiveWindowCount(kScript, 365, kDeepTip), 300u);
  TierInfo t = engine.GetTier(kScript);
  EXPECT_EQ(t.tier, 5);
  EXPECT_EQ(t.windows_active, 900u);
  // windows_total and windows_required report Diamond's 1,095 and 900.
  EXPECT_EQ(t.windows_total, 1'095u);
  EXPECT_EQ(t.windows_required, 900u);
  EXPECT_NE(engine.GetTierJSON(kScript, "x").find("\"multiplier\":3.00,\"description\":\"900 of last 1,095 days "
                                                 "active\",\"blocks_mined\":900,\"staked_murn\":0.00000000,"
                                                 "\"next_tier\":\"\",\"type\":\"rolling_window\""),
            std::string::npos);

  // A chain of only 1,000 complete windows still reports 1,095 examined.
  const uint64_t short_tip = 1439 + kW * 999;
  // 950 of the 1,000 existing windows clears the 900 needed.
  SetWindows(short_tip, Range(0, 950));
  t = engine.GetTier(kScript);
  EXPECT_EQ(t.tier, 5);
  EXPECT_EQ(t.windows_total, 1'095u);
}

TEST_F(TierEngineTest, StakeShownForTheAddress) {
  SetWindows(20'159, Range(0, 7));
  {
    // Writes a stake record straight into the ledger under its own mutex, with no LOCK op.
    std::lock_guard lock(staking.mutex_);
    StakeRecord r;
    r.address = "addr";
    r.amount = 1'250'000'000;
    staking.stakes_["addr"].push_back(r);
  }
  // 1,250,000,000 units at 100,000,000 per MURN shows as 12.50000000.
  EXPECT_NE(engine.GetTierJSON(kScript, "addr").find("\"staked_murn\":12.50000000,"), std::string::npos);
}

TEST_F(TierEngineTest, AllTiersJsonIsTheFixedTable) {
  const std::string expected =
      "[{\"level\":0,\"name\":\"\",\"multiplier\":1.00,\"type\":\"rolling_window\",\"requirement\":\"Just mine\"},"
      "{\"level\":1,\"name\":\"Bronze\",\"multiplier\":1.25,\"type\":\"rolling_window\",\"requirement\":\"7 of last "
      "14 days active\"},"
      "{\"level\":2,\"name\":\"Silver\",\"multiplier\":1.50,\"type\":\"rolling_window\",\"requirement\":\"21 of last "
      "30 days active\"},"
      "{\"level\":3,\"name\":\"Gold\",\"multiplier\":2.00,\"type\":\"rolling_window\",\"requirement\":\"150 of last "
      "180 days active\"},"
      "{\"level\":4,\"name\":\"Platinum\",\"multiplier\":2.50,\"type\":\"rolling_window\",\"requirement\":\"300 of "
      "last 365 days active\"},"
      "{\"level\":5,\"name\":\"Diamond\",\"multiplier\":3.00,\"type\":\"rolling_window\",\"requirement\":\"900 of "
      "last 1,095 days active\"}]";
  EXPECT_EQ(engine.GetAllTiersJSON(), expected);
  // Repeated calls return the same fixed table.
  EXPECT_EQ(engine.GetAllTiersJSON(), expected);
}

}  // namespace
}  // namespace murn
