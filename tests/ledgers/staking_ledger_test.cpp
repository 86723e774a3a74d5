/*
 * Drives StakingLedger through ProcessBlock and then reads its internal fields to see how LOCK and
 * UNLOCK ops in signed spends change per-address stake records, the running total and the unstake
 * list. Each fixture case starts with the ledger's supply at its activation level. It builds
 * blocks with the kit's MakeBlock and SignedSpend and inspects stakes_, total_staked_ and
 * unstakes_ directly. The cases pin down amount parsing, the per-address cap, tier and
 * unlock-height choice, sender checks, release in maturity order, distribution-height bookkeeping
 * and replay after Reset.
 */
#include "ledgers/staking_ledger.h"

#include <gtest/gtest.h>

#include "ledger_kit.h"

namespace murn {
namespace {

using test::TestKey;

// Builds the raw LOCK text; `rest` is appended unchanged, so callers pass the leading '|' of any
// unlock or tier field themselves.
std::string Lock(const std::string& addr, const std::string& amount, const std::string& rest = "") {
  return "MURN_STAKE|LOCK|" + addr + "|" + amount + rest;
}

class StakingTest : public ::testing::Test {
 protected:
  // Without this every LOCK would be refused, since CapActivationAndSender shows locks are ignored
  // while current_supply_ is below activation_supply_.
  void SetUp() override { ledger.current_supply_ = ledger.activation_supply_; }
  // Feeds one block at `h` holding a spend by `key` carrying `ops`.
  void Feed(uint64_t h, const std::vector<std::string>& ops, const TestKey& key) {
    ledger.ProcessBlock(test::MakeBlock(h, {test::SignedSpend(key, ops, static_cast<uint32_t>(h))}));
  }
  StakingLedger ledger;
  TestKey a{1}, b{2};
};

TEST(StakingOps, BuildOps) {
  // The unlock field is the build height plus the tier's lock-up: 1000 + 43,200 for tier 3 gives
  // 44,200.
  EXPECT_EQ(StakingLedger::BuildLockOp("a", 1000000000, 1000, 3), "MURN_STAKE|LOCK|a|1000000000|44200|T3");
  // Tier 0 is out of range and is written as T1 with tier 1's lock-up, 1000 + 10,080 = 11,080.
  EXPECT_EQ(StakingLedger::BuildLockOp("a", 5, 1000, 0), "MURN_STAKE|LOCK|a|5|11080|T1");
  // Tier 5 falls back to T1 the same way.
  EXPECT_EQ(StakingLedger::BuildLockOp("a", 5, 1000, 5), "MURN_STAKE|LOCK|a|5|11080|T1");
  EXPECT_EQ(StakingLedger::BuildUnlockOp("a", 7), "MURN_STAKE|UNLOCK|a|7");
}

TEST_F(StakingTest, AmountsMustBeStrictAndAtLeastTheMinimum) {
  // Each text is refused: a leading space, a plus sign, a minus, an exponent, empty, one past the
  // 64-bit maximum, and one unit below the default minimum of 1,000,000,000.
  for (const char* bad : {" 1000000000", "+1000000000", "-1", "1e9", "", "18446744073709551616", "999999999"})
    Feed(10, {Lock(a.address, bad)}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 0u);
  // Refused locks leave no empty entry behind in stakes_.
  EXPECT_TRUE(ledger.stakes_.empty());
  Feed(11, {Lock(a.address, "1000000000")}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 1000000000u);
  // The cap test cannot wrap around.
  Feed(12, {Lock(a.address, "18446744073709551615")}, a);
  // Added to the existing stake, this amount would pass 64 bits; the lock is refused rather than
  // wrapping to a small sum that slips under the cap.
  EXPECT_EQ(ledger.GetStake(a.address), 1000000000u);
  EXPECT_EQ(ledger.total_staked_, 1000000000u);
  // Lowering min_stake_ makes a 5-unit lock valid, and it adds to the existing stake:
  // 1,000,000,000 + 5.
  ledger.min_stake_ = 5;
  Feed(13, {Lock(a.address, "5")}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 1000000005u);
}

TEST_F(StakingTest, TiersAndUnlockHeights) {
  const uint64_t h = 100;
  // With no fields or an unlock of 0, a lock gets tier 1 and 10,080 blocks, and an explicit unlock
  // height is kept as given. Once a tier field is present, its T-number picks the lock-up (20,160,
  // 43,200 or 129,600 for tiers 2 to 4), and anything unreadable or out of range falls back to
  // tier 1.
  struct Case {
    std::string rest;
    uint8_t tier;
    uint64_t unlock;
  } cases[] = {
      {"", 1, h + 10080},
      {"|0", 1, h + 10080},
      {"|" + std::to_string(h + 20000), 1, h + 20000},
      {"|" + std::to_string(h + 5256000), 1, h + 5256000},
      {"|1|T2", 2, h + 20160},
      {"|1|T3", 3, h + 43200},
      {"|1|T4", 4, h + 129600},
      {"|1|T9", 1, h + 10080},
      {"|1|T", 1, h + 10080},
      {"|1|X2", 1, h + 10080},
      {"|1|T0", 1, h + 10080},
      {"|1|T 3", 3, h + 43200},  // read like stoi
      {"|1|T3x", 3, h + 43200},
      {"|1|T99999999999", 1, h + 10080},
  };
  uint32_t n = 0;
  for (const auto& c : cases) {
    // A fresh key per case keeps each address at one record, so index 0 below is the record this
    // case made.
    TestKey k(100 + n++);
    Feed(h, {Lock(k.address, "1000000000", c.rest)}, k);
    ASSERT_EQ(ledger.stakes_.count(k.address), 1u) << c.rest;
    const StakeRecord& r = ledger.stakes_[k.address][0];
    EXPECT_EQ(r.tier, c.tier) << c.rest;
    EXPECT_EQ(r.unlock_height, c.unlock) << c.rest;
    // lock_height is the carrying block's height whatever the fields say.
    EXPECT_EQ(r.lock_height, h);
  }
  // A bad unlock field skips the op; so does one past the longest lock-up.
  for (const std::string& rest : {std::string("|abc"), std::string("| 5"), std::string("|") +
                                                                             std::to_string(h + 5256001)}) {
    // One key serves all three cases, which holds only because each lock is refused and no stake
    // builds up between them.
    TestKey k(300);
    Feed(h, {Lock(k.address, "1000000000", rest)}, k);
    // Unlike the tier field, the unlock field does not skip a leading space. h + 5,256,001 is one
    // block past the longest accepted lock-up of 5,256,000.
    EXPECT_EQ(ledger.GetStake(k.address), 0u) << rest;
  }
}

TEST_F(StakingTest, CapActivationAndSender) {
  // The per-address cap is 1,000,000,000,000: 999,000,000,000 plus 1,000,000,000 lands on it
  // exactly, and any further lock would exceed it.
  Feed(1, {Lock(a.address, "999000000000")}, a);
  Feed(2, {Lock(a.address, "1000000000")}, a);  // reaches the cap exactly
  EXPECT_EQ(ledger.GetStake(a.address), 1000000000000u);
  Feed(3, {Lock(a.address, "1000000000")}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 1000000000000u);
  // A single lock one unit over the cap is refused even with no prior stake.
  Feed(4, {Lock(b.address, "1000000000001")}, b);
  EXPECT_EQ(ledger.GetStake(b.address), 0u);

  // Signed by a, naming b.
  Feed(5, {Lock(b.address, "1000000000")}, a);
  // The address named in the op must belong to the spend's signer, so b gets nothing from a's
  // spend.
  EXPECT_EQ(ledger.GetStake(b.address), 0u);

  // One unit below the activation supply is enough to refuse a lock.
  ledger.current_supply_ = ledger.activation_supply_ - 1;
  Feed(6, {Lock(b.address, "1000000000")}, b);
  EXPECT_EQ(ledger.GetStake(b.address), 0u);
  ledger.current_supply_ = ledger.activation_supply_;
  Feed(7, {Lock(b.address, "1000000000")}, b);
  EXPECT_EQ(ledger.GetStake(b.address), 1000000000u);
}

TEST_F(StakingTest, UnlockReleasesMaturedRecordsInOrder) {
  // A minimum of 1 lets the case use 100-unit locks.
  ledger.min_stake_ = 1;
  // All three locks sit in one block at height 0: two take the default 10,080-block lock-up and
  // one names 50,000.
  Feed(0, {Lock(a.address, "100", "|0"), Lock(a.address, "100", "|0"), Lock(a.address, "100", "|50000")}, a);
  ASSERT_EQ(ledger.stakes_[a.address].size(), 3u);
  // GetNextUnlockHeight returns the smallest unlock height strictly above the given height. It
  // returns UINT64_MAX when none is left or the address has no records.
  EXPECT_EQ(ledger.GetNextUnlockHeight(a.address, 0), 10080u);
  EXPECT_EQ(ledger.GetNextUnlockHeight(a.address, 10080), 50000u);  // equal heights are not "next"
  EXPECT_EQ(ledger.GetNextUnlockHeight(a.address, 50000), UINT64_MAX);
  EXPECT_EQ(ledger.GetNextUnlockHeight("nobody", 0), UINT64_MAX);

  Feed(10079, {"MURN_STAKE|UNLOCK|" + a.address + "|300"}, a);  // nothing matured yet
  EXPECT_EQ(ledger.GetStake(a.address), 300u);
  // At 10,080 the first two records have matured, but an UNLOCK of 0 releases nothing.
  Feed(10080, {"MURN_STAKE|UNLOCK|" + a.address + "|0"}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 300u);
  Feed(10081, {"MURN_STAKE|UNLOCK|" + a.address + "|150"}, b);  // wrong sender
  EXPECT_EQ(ledger.GetStake(a.address), 300u);
  // Neither refused UNLOCK left an unstake record.
  EXPECT_TRUE(ledger.unstakes_.empty());

  // Matured records drain oldest first: 150 takes all 100 of the first record and 50 of the
  // second, leaving 50 in it. Each record touched yields its own UnstakeRecord at the block
  // height.
  Feed(10082, {"MURN_STAKE|UNLOCK|" + a.address + "|150"}, a);
  EXPECT_EQ(ledger.GetStake(a.address), 150u);
  EXPECT_EQ(ledger.total_staked_, 150u);
  ASSERT_EQ(ledger.unstakes_.size(), 2u);
  EXPECT_EQ(ledger.unstakes_[0], (UnstakeRecord{a.address, 100, 10082}));
  EXPECT_EQ(ledger.unstakes_[1], (UnstakeRecord{a.address, 50, 10082}));
  ASSERT_EQ(ledger.stakes_[a.address].size(), 2u);
  EXPECT_EQ(ledger.stakes_[a.address][0].amount, 50u);
  EXPECT_EQ(ledger.stakes_[a.address][1].unlock_height, 50000u);

  // More than matured: the rest lapses, the young record stays.
  Feed(10083, {"MURN_STAKE|UNLOCK|" + a.address + "|1000"}, a);
  // The 100 left is the record that unlocks at 50,000.
  EXPECT_EQ(ledger.GetStake(a.address), 100u);
  Feed(50000, {"MURN_STAKE|UNLOCK|" + a.address + "|100"}, a);
  // Once an address's last record is released, its entry is removed from stakes_ rather than left
  // empty.
  EXPECT_EQ(ledger.stakes_.count(a.address), 0u);
  EXPECT_EQ(ledger.total_staked_, 0u);
}

TEST_F(StakingTest, DistributionHeightAndReset) {
  ledger.ProcessBlock(test::MakeBlock(0, {}));
  // last_distribution_height_ moves at heights 0 and 288 but stays put at 289.
  EXPECT_EQ(ledger.last_distribution_height_, 0u);
  ledger.ProcessBlock(test::MakeBlock(288, {}));
  EXPECT_EQ(ledger.last_distribution_height_, 288u);
  ledger.ProcessBlock(test::MakeBlock(289, {}));
  EXPECT_EQ(ledger.last_distribution_height_, 288u);

  std::vector<Block> blocks;
  // Locked at height 1 with the default tier, this stake matures at 1 + 10,080 = 10,081, the very
  // block that unlocks 5 of it.
  blocks.push_back(test::MakeBlock(1, {test::SignedSpend(a, {Lock(a.address, "2000000000", "|0")}, 1)}));
  blocks.push_back(test::MakeBlock(10081, {test::SignedSpend(a, {"MURN_STAKE|UNLOCK|" + a.address + "|5"}, 2)}));
  // Two rounds of Reset and replay must give identical results, so Reset has to clear stakes,
  // unstakes and the total or the second round would double them.
  for (int round = 0; round < 2; ++round) {
    ledger.Reset();
    for (const auto& blk : blocks) ledger.ProcessBlock(blk);
    EXPECT_EQ(ledger.GetStake(a.address), 1999999995u);
    EXPECT_EQ(ledger.unstakes_.size(), 1u);
    EXPECT_EQ(ledger.total_staked_, 1999999995u);
  }
  EXPECT_EQ(ledger.current_supply_, ledger.activation_supply_);  // Reset keeps it
}

TEST_F(StakingTest, OpsInAnyOutputOfAnyTransaction) {
  // The op rides in the second OP_RETURN behind a non-staking one, inside a
  // transaction that is not the first of the block.
  Transaction pay = test::SignedSpend(b, {}, 50);
  Transaction tx = test::SignedSpend(a, {"MURN_TOKEN|junk", Lock(a.address, "1000000000")}, 51);
  // The lock is found in the block's second transaction and behind an unrelated op, so every
  // transaction and every op is scanned.
  ledger.ProcessBlock(test::MakeBlock(5, {pay, tx}));
  EXPECT_EQ(ledger.GetStake(a.address), 1000000000u);
  // A prefix in another case is not an op.
  Feed(6, {"murn_stake|LOCK|" + b.address + "|1000000000"}, b);
  EXPECT_EQ(ledger.GetStake(b.address), 0u);
}

}  // namespace
}  // namespace murn
