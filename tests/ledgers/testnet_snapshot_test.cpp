/*
 * Checks TestnetSnapshot, which reads per-miner block counts from a Blockchain and turns them into
 * a ranked miner list with shares and a split of a 75,000 MURN vault, serialized as JSON. Build
 * fills the snapshot from the chain and stamps it with the injected clock in whole seconds, and
 * ToJSON serializes the last build. BuildJSON does both. The fixture sets miner counts through
 * ChainTestAccess and drives the clock through an atomic, so each case controls both inputs.
 */
#include "chain/chain_test_access.h"
#include "ledgers/testnet_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "chain/blockchain.h"
#include "kit/chain_harness.h"

namespace murn {
namespace {

// Gives each miner a distinct 50-character script text that sorts in the order of its character.
std::string Script(char c) { return std::string(50, c); }

class TestnetSnapshotTest : public ::testing::Test {
 protected:
  // Clears earlier counts first, so each call replaces the miner set instead of adding to it.
  void SetCounts(std::initializer_list<std::pair<std::string, uint64_t>> counts) {
    ChainTestAccess(chain).ClearMinerStats();
    for (const auto& [s, n] : counts) ChainTestAccess(chain).SetMinerBlocks(s, n);
  }
  Blockchain chain;
  // Milliseconds; the trailing 999 shows snapshot_time drops the remainder and becomes
  // 1,760,000,000 seconds.
  std::atomic<int64_t> now_ms{1'760'000'000'999};
  TestnetSnapshot snap{[this] { return now_ms.load(); }};
};

TEST_F(TestnetSnapshotTest, EmptyBeforeBuildAndOnEmptyChain) {
  // Before any Build, ToJSON reports zero time and no miners but still the vault size.
  EXPECT_EQ(snap.ToJSON(),
            "{\"snapshot_time\":0,\"total_blocks\":0,\"total_miners\":0,\"vault_murn\":75000,\"miners\":[]}");
  EXPECT_EQ(snap.BuildJSON(chain),
            "{\"snapshot_time\":1760000000,\"total_blocks\":0,\"total_miners\":0,\"vault_murn\":75000,\"miners\":[]}");
}

TEST_F(TestnetSnapshotTest, SharesAndRewards) {
  SetCounts({{Script('a'), 1}, {Script('b'), 3}});
  // Miners are listed by blocks mined, highest first; b's 3 of 4 blocks give 75% and 75,000 × 3 /
  // 4 = 56,250 MURN.
  EXPECT_EQ(snap.BuildJSON(chain), "{\"snapshot_time\":1760000000,\"total_blocks\":4,\"total_miners\":2,"
                                   "\"vault_murn\":75000,\"miners\":[{\"script_hex\":\"" + Script('b') +
                                       "\",\"blocks_mined\":3,\"share_pct\":75.0000,\"reward_murn\":56250.00000000},"
                                       "{\"script_hex\":\"" + Script('a') +
                                       "\",\"blocks_mined\":1,\"share_pct\":25.0000,\"reward_murn\":18750.00000000}]}");

  // Units are 1e-8 MURN, so the whole vault is 7,500,000,000,000 units, and shares print with four
  // decimals.
  struct Case {
    std::vector<uint64_t> counts;
    std::vector<uint64_t> units;  // in snapshot order
    std::vector<std::string> pct;
  } cases[] = {
      {{1, 1, 1}, {2'500'000'000'000, 2'500'000'000'000, 2'500'000'000'000}, {"33.3333", "33.3333", "33.3333"}},
      {{2, 1}, {5'000'000'000'000, 2'500'000'000'000}, {"66.6667", "33.3333"}},
      // Far past the 64-bit product limit of 2,459,565 blocks.
      {{3'000'000, 1}, {7'499'997'500'000, 2'499'999}, {"100.0000", "0.0000"}},
  };
  // Rewards round down. With 3,000,001 blocks, 7.5e12 × 3,000,000 / 3,000,001 is
  // 7,499,997,500,000.8 and the single block's share is 2,499,999.17, so both drop their fractions
  // and one unit stays unpaid.
  for (const auto& c : cases) {
    ChainTestAccess(chain).ClearMinerStats();
    for (size_t i = 0; i < c.counts.size(); ++i) ChainTestAccess(chain).SetMinerBlocks(Script(static_cast<char>('a' + i)), c.counts[i]);
    // Build runs again on the same snapshot each case and must drop the previous case's miners.
    snap.Build(chain);
    const auto miners = snap.Miners();
    ASSERT_EQ(miners.size(), c.counts.size());
    for (size_t i = 0; i < miners.size(); ++i) {
      EXPECT_EQ(miners[i].reward_units, c.units[i]) << i;
      EXPECT_NE(snap.ToJSON().find("\"share_pct\":" + c.pct[i]), std::string::npos) << i;
    }
  }
  const std::string json = snap.ToJSON();
  // The last case's units print as MURN with eight decimals.
  EXPECT_NE(json.find("\"reward_murn\":74999.97500000}"), std::string::npos);
  EXPECT_NE(json.find("\"reward_murn\":0.02499999}"), std::string::npos);
}

TEST_F(TestnetSnapshotTest, TiesOrderByScriptAndRebuildReplacesAll) {
  SetCounts({{Script('c'), 2}, {Script('a'), 2}, {Script('b'), 2}, {Script('d'), 5}});
  // Ties on block count fall back to ascending script order, so a, b, c follow d.
  snap.Build(chain);
  auto m = snap.Miners();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].script_hex, Script('d'));
  EXPECT_EQ(m[1].script_hex, Script('a'));
  EXPECT_EQ(m[2].script_hex, Script('b'));
  EXPECT_EQ(m[3].script_hex, Script('c'));

  SetCounts({{Script('e'), 7}});
  // A rebuild replaces miners, totals and time together; 1,760,000,100,000 ms becomes
  // 1,760,000,100 seconds.
  now_ms = 1'760'000'100'000;
  snap.Build(chain);
  m = snap.Miners();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].script_hex, Script('e'));
  EXPECT_EQ(snap.TotalBlocks(), 7u);
  EXPECT_EQ(snap.SnapshotTime(), 1'760'000'100);
}

TEST_F(TestnetSnapshotTest, CountsFromMinedBlocks) {
  kit::ChainHarness h;
  h.InsertGenesis();
  h.MineBlocks(3);
  // Built without a clock; the case reads no time from it.
  TestnetSnapshot s;
  s.Build(h.chain);
  uint64_t sum = 0;
  for (const auto& e : s.Miners()) {
    EXPECT_EQ(e.blocks_mined, h.chain.GetBlocksMined(e.script_hex)) << e.script_hex;
    EXPECT_EQ(e.script_hex.size(), 50u);
    sum += e.blocks_mined;
  }
  EXPECT_EQ(s.TotalBlocks(), sum);
  // At least the three mined blocks must be counted; the case does not fix how many more the
  // harness adds.
  EXPECT_GE(sum, 3u);
}

TEST_F(TestnetSnapshotTest, ConcurrentBuildsAndReadsStayWhole) {
  SetCounts({{Script('a'), 3}, {Script('b'), 1}});
  const std::string expected = snap.BuildJSON(chain);
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  // Four threads each build and serialize 200 times against an unchanged chain. Any string that
  // differs from the one-shot result means a reader saw a partly written snapshot.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (snap.BuildJSON(chain) != expected || snap.ToJSON() != expected) ++bad;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace murn
