// The coinbase split of blocks the node mines itself.
#include <gtest/gtest.h>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "node/mined_split.h"

namespace murn {
namespace {

const Bytes kMiner{1}, kPool{2}, kVault{3}, kEndorse{4};

std::vector<std::pair<Bytes, uint64_t>> Pairs(std::initializer_list<std::pair<Bytes, uint64_t>> p) { return p; }

TEST(MinedSplit, MultiplierTable) {
  const struct {
    double m;
    uint64_t r, miner, pool, endorse;
  } cases[] = {
      {1.0, 190'258'751, 95'129'375, 38'051'750, 19'025'876},
      {1.1, 209'284'626, 104'642'313, 41'856'925, 20'928'463},
      {1.5, 285'388'126, 142'694'063, 57'077'625, 28'538'813},
      {2.0, 380'517'502, 190'258'751, 76'103'500, 38'051'751},
      {0.5, 190'258'751, 95'129'375, 38'051'750, 19'025'876},  // never below the subsidy
  };
  const uint64_t fees = 12'345;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.m);
    const MinedSplit s = MinedCoinbasePairs(201, 0, fees, c.m, kMiner, kPool, kVault, kEndorse);
    EXPECT_EQ(s.kind, MinedKind::kOrdinary);
    EXPECT_EQ(s.reward, c.r);
    EXPECT_EQ(s.pool_units, c.pool);
    EXPECT_EQ(s.pairs, Pairs({{kMiner, c.miner}, {kPool, c.pool}, {kVault, fees + c.pool}, {kEndorse, c.endorse}}));
  }
  // An undecodable endorsement address drops its pair.
  EXPECT_EQ(MinedCoinbasePairs(5, 0, 0, 1.0, kMiner, kPool, kVault, {}).pairs.size(), 3u);
}

TEST(MinedSplit, HundredthAndReserveBlocksPayTheVault) {
  const uint64_t fees = 777;
  const uint64_t r = BLOCK_REWARD_UNITS;
  MinedSplit s = MinedCoinbasePairs(300, 0, fees, 1.0, kMiner, kPool, kVault, kEndorse);
  EXPECT_EQ(s.kind, MinedKind::kHundredth);
  EXPECT_EQ(s.pool_units, 0u);
  EXPECT_EQ(s.pairs, Pairs({{kVault, r + fees}}));

  const uint64_t reserve = EMISSION_RESERVE_SUPPLY + 1;
  s = MinedCoinbasePairs(301, reserve, fees, 1.0, kMiner, kPool, kVault, kEndorse);
  EXPECT_EQ(s.kind, MinedKind::kReserve);
  EXPECT_EQ(s.pool_units, 38'051'750u);  // still accrues off hundredth heights
  EXPECT_EQ(s.pairs, Pairs({{kVault, r + fees}}));
  s = MinedCoinbasePairs(400, reserve, fees, 1.0, kMiner, kPool, kVault, kEndorse);
  EXPECT_EQ(s.kind, MinedKind::kReserve);
  EXPECT_EQ(s.pool_units, 0u);
  // At the threshold itself the split is still the ordinary one.
  EXPECT_EQ(MinedCoinbasePairs(301, EMISSION_RESERVE_SUPPLY, 0, 1.0, kMiner, kPool, kVault, kEndorse).kind,
            MinedKind::kOrdinary);
}

TEST(MinedSplit, TotalStaysWithinWhatTheChainAccepts) {
  // Close to the supply cap the coinbase mints only what is left and pays
  // out the fees; at the cap the fees alone.
  const uint64_t left = 1'000;
  MinedSplit s = MinedCoinbasePairs(301, MAX_SUPPLY_UNITS - left, 50, 1.0, kMiner, kPool, kVault, kEndorse);
  EXPECT_EQ(s.pairs, Pairs({{kVault, left + 50}}));
  s = MinedCoinbasePairs(301, MAX_SUPPLY_UNITS, 50, 3.0, kMiner, kPool, kVault, kEndorse);
  EXPECT_EQ(s.pairs, Pairs({{kVault, 50}}));
  // Fees past ten subsidies come off the largest pair, the vault's.
  s = MinedCoinbasePairs(5, 0, 5'000'000'000, 1.0, kMiner, kPool, kVault, kEndorse);
  uint64_t total = 0;
  for (const auto& p : s.pairs) total += p.second;
  EXPECT_EQ(total, MAX_COINBASE_UNITS);
  EXPECT_EQ(s.pairs[0].second, 95'129'375u);
  EXPECT_EQ(s.pairs[3].second, 19'025'876u);
  EXPECT_EQ(s.pairs[2].second, MAX_COINBASE_UNITS - 95'129'375 - 38'051'750 - 19'025'876);
}

}  // namespace
}  // namespace murn
