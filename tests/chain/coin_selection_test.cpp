// Greedy coin selection over a chain's unspent outputs.
#include "chain/coin_selection.h"

#include <gtest/gtest.h>

#include "chain/blockchain.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

constexpr uint64_t kCoin = 100'000'000;

// Shared setup for each test. It mines 8 blocks and pays the miner coins from heights 1 to 7 into
// one spend. That spend gives the owner exactly three coins: 5, 3 and 2 coins at outputs 0, 1 and
// 2. The rest goes to another key, less a 1,000-unit fee, so the owner's script sees only those
// three coins.
class CoinSelectionTest : public kit::ChainFixture {
 protected:
  void SetUp() override {
    ChainFixture::SetUp();
    h().MineBlocks(8);
    std::vector<kit::SpendInput> ins;
    uint64_t in = 0;
    for (uint64_t height = 1; height <= 7; ++height) {
      ins.push_back(kit::SpendInput{h().MinerCoin(height), h().miner});
      in += ins.back().coin.value;
    }
    const uint64_t paid = 10 * kCoin;
    ASSERT_GT(in, paid + 1000);
    // Output order matters: index 0 is the 5-coin output, which the exclusion tests name by
    // UTXOKey.
    spend_ = kit::SignedSpend(ins, {kit::PayTo(owner_, 5 * kCoin), kit::PayTo(owner_, 3 * kCoin),
                                    kit::PayTo(owner_, 2 * kCoin), kit::PayTo(kit::TestKey(2), in - paid - 1000)});
    h().Mine({spend_});
    script_ = owner_.GetP2PKHScript();
  }
  CoinSelection Select(uint64_t amount, uint64_t fee, const std::unordered_set<std::string>& excluded = {}) {
    return SelectCoins(chain(), script_, amount, fee, excluded);
  }
  static std::vector<uint64_t> Values(const CoinSelection& s) {
    std::vector<uint64_t> v;
    for (const auto& u : s.selected) v.push_back(u.value);
    return v;
  }

  const RealKeyPair owner_ = kit::TestKey(1);
  Transaction spend_;
  Bytes script_;
};

// Worked rows for the largest-first rule. Amount 4 plus fee 0.001 needs 4.001: the 5-coin covers
// it, leaving 0.999. Amount 7.5 needs 7.501: 5 is short, 5+3=8 covers it, leaving 0.499. An exact
// 10 takes all three coins with no change. Even a zero target still takes the largest coin and
// returns all of it as change.
TEST_F(CoinSelectionTest, LargestFirstUntilCovered) {
  const struct {
    uint64_t amount, fee;
    std::vector<uint64_t> values;
    uint64_t change;
  } rows[] = {
      {4 * kCoin, kCoin / 1000, {5 * kCoin}, 999 * kCoin / 1000},
      {15 * kCoin / 2, kCoin / 1000, {5 * kCoin, 3 * kCoin}, 499 * kCoin / 1000},
      {10 * kCoin, 0, {5 * kCoin, 3 * kCoin, 2 * kCoin}, 0},
      {0, 0, {5 * kCoin}, 5 * kCoin},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.amount);
    const CoinSelection s = Select(r.amount, r.fee);
    EXPECT_TRUE(s.sufficient);
    EXPECT_EQ(Values(s), r.values);
    uint64_t total = 0;
    for (uint64_t v : r.values) total += v;
    EXPECT_EQ(s.total, total);
    EXPECT_EQ(s.change, r.change);
  }
}

// Each row asks for more than the 10 coins held. The selection still lists every coin tried,
// largest first, but reports total and change as 0. In the last two rows, amount plus fee would
// overflow, yet the result is still insufficient.
TEST_F(CoinSelectionTest, InsufficientLeavesTotalsAtZero) {
  for (const auto& [amount, fee] : {std::pair<uint64_t, uint64_t>{10 * kCoin, 1},
                                    {UINT64_MAX, 1},  // wraps to 0 if added naively
                                    {UINT64_MAX - 5, UINT64_MAX - 5}}) {
    SCOPED_TRACE(amount);
    const CoinSelection s = Select(amount, fee);
    EXPECT_FALSE(s.sufficient);
    EXPECT_EQ(s.total, 0u);
    EXPECT_EQ(s.change, 0u);
    EXPECT_EQ(Values(s), (std::vector<uint64_t>{5 * kCoin, 3 * kCoin, 2 * kCoin}));
  }
}

// With the 5-coin out, 4 needs 3+2, leaving 1 coin of change. 6 exceeds the 5 that remain.
TEST_F(CoinSelectionTest, ExcludedCoinsAreNeverChosen) {
  const std::unordered_set<std::string> excluded{UTXOKey(spend_.GetTxID(), 0)};  // the 5-coin output
  CoinSelection s = Select(4 * kCoin, 0, excluded);
  EXPECT_TRUE(s.sufficient);
  EXPECT_EQ(Values(s), (std::vector<uint64_t>{3 * kCoin, 2 * kCoin}));
  EXPECT_EQ(s.change, kCoin);
  s = Select(6 * kCoin, 0, excluded);
  EXPECT_FALSE(s.sufficient);
  EXPECT_EQ(Values(s), (std::vector<uint64_t>{3 * kCoin, 2 * kCoin}));
}

// With no candidate coins at all, a zero target is met by an empty selection. This differs from
// the fixture case, where a zero target still picked a coin.
TEST_F(CoinSelectionTest, NothingToSpend) {
  const Bytes nobody = kit::TestKey(40).GetP2PKHScript();
  CoinSelection s = SelectCoins(chain(), nobody, 0, 0, {});
  EXPECT_TRUE(s.sufficient);
  EXPECT_TRUE(s.selected.empty());
  s = SelectCoins(chain(), nobody, 1, 0, {});
  EXPECT_FALSE(s.sufficient);
  // Every coin excluded: the same as none.
  std::unordered_set<std::string> all;
  for (uint32_t i = 0; i < 3; ++i) all.insert(UTXOKey(spend_.GetTxID(), i));
  s = Select(0, 0, all);
  EXPECT_TRUE(s.sufficient);
  EXPECT_TRUE(s.selected.empty());
}

}  // namespace
}  // namespace murn
