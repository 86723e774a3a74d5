// A mixed 50-block history fed twice, with Reset between, must leave the
// three block ledgers in the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "ledger_kit.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"

namespace murn {
namespace {

using test::TestKey;

// Holds the three ledgers and feeds each block to them in a fixed order: staking first, then the
// registry with the stake totals staking just produced, then tokens.
struct Ledgers {
  StakingLedger staking;
  ValidatorRegistry registry;
  OnChainTokenLedger tokens;
  // Minimum stake of 1,000,000,000 units, which every BuildLockOp amount in History (1,000,000,000
  // + n, with n from 1) exceeds.
  explicit Ledgers(const std::string& issuer) : tokens(issuer) { staking.min_stake_ = 1'000'000'000; }

  void Feed(const Block& b) {
    {
      // current_supply_ is set to 10,000,000,000 before every block, including after Reset, so
      // both runs process each block from the same supply.
      std::lock_guard<std::mutex> lock(staking.mutex_);
      staking.current_supply_ = 10'000'000'000;
    }
    staking.ProcessBlock(b);
    {
      std::lock_guard<std::mutex> lock(staking.mutex_);
      // Copied under staking's lock after its ProcessBlock, so the registry sees the total
      // including this block's locks and unlocks.
      registry.network_stake_ = staking.total_staked_;
    }
    // The registry asks the staking ledger for each address's stake while it processes the block.
    registry.ProcessBlock(b, [this](const std::string& a) { return staking.GetStake(a); });
    tokens.ProcessBlock(b);
  }
  void Reset() {
    staking.Reset();
    registry.Reset();
    tokens.Reset();
  }

  std::string Dump() const {
    std::ostringstream o;
    {
      std::lock_guard<std::mutex> lock(staking.mutex_);
      std::vector<std::string> addrs;
      // Addresses, and token balances below, are sorted before printing, so the dump depends only
      // on contents and not on the order the maps iterate in.
      for (const auto& [a, recs] : staking.stakes_) addrs.push_back(a);
      std::sort(addrs.begin(), addrs.end());
      for (const auto& a : addrs)
        for (const auto& r : staking.stakes_.at(a))
          o << "S " << a << ' ' << r.amount << ' ' << r.lock_height << ' ' << r.unlock_height << ' ' << int(r.tier)
            << '\n';
      for (const auto& u : staking.unstakes_) o << "U " << u.address << ' ' << u.amount << ' ' << u.height << '\n';
      o << "T " << staking.total_staked_ << ' ' << staking.last_distribution_height_ << '\n';
    }
    {
      std::lock_guard<std::mutex> lock(registry.mutex_);
      for (const auto& [k, v] : registry.validators_)
        o << "V " << k << ' ' << v.address << ' ' << v.registered_height << ' ' << v.active << '\n';
      for (const auto& [h, list] : registry.endorsements_) {
        o << "E " << h << ' ' << list.size() << '\n';
        for (const auto& e : list) o << "  " << e.pubkey_hex << ' ' << e.signature_hex << ' ' << e.reward_paid << '\n';
      }
    }
    {
      std::lock_guard<std::mutex> lock(tokens.mutex_);
      std::vector<std::pair<std::string, uint64_t>> bal(tokens.balances_.begin(), tokens.balances_.end());
      std::sort(bal.begin(), bal.end());
      for (const auto& [k, v] : bal) o << "B " << k << ' ' << v << '\n';
      for (const auto& [k, v] : tokens.supply_) o << "P " << k << ' ' << v << '\n';
      // TransferToJSON puts each record's full text into the dump, including the quoted memos
      // History writes.
      for (const auto& r : tokens.history_) o << tokens.TransferToJSON(r) << '\n';
    }
    return o.str();
  }
};

std::string Endorse(const TestKey& k, uint64_t h, const Bytes32& hash) {
  return ValidatorRegistry::BuildEndorseOp(h, HashToHex(hash),
                                           BytesToHex(Sign(k.priv, ValidatorRegistry::BuildEndorseMessage(h, hash))));
}

// Key 0 is the token issuer. Block n sits at height n × 400, and its extra ops depend on n: for n
// = 21 (height 8,400, u = k[1], v = k[3]) it adds a raw lock, an unlock and a registration, since
// 21 divides by 3 and 7 and leaves 1 mod 4.
std::vector<Block> History(const std::vector<TestKey>& k) {
  const TestKey& issuer = k[0];
  std::vector<Block> blocks;
  for (uint64_t n = 1; n <= 50; ++n) {
    // Heights far enough apart for early locks to mature within the run.
    const uint64_t h = n * 400;
    std::vector<Transaction> txs;
    const TestKey& u = k[n % k.size()];
    const TestKey& v = k[(n + 2) % k.size()];
    // s and its offsets 1 to 7 give every signed spend in the run a distinct last argument.
    const uint32_t s = static_cast<uint32_t>(n * 100);
    const Bytes32 hash = Hash256d(Bytes{static_cast<uint8_t>(n)});
    const std::string tag = std::to_string(n);
    txs.push_back(test::SignedSpend(u, {StakingLedger::BuildLockOp(u.address, 1'000'000'000 + n, h, n % 5)}, s));
    // Written as a raw op string rather than through BuildLockOp, with tier 0 and 2,500,000,000
    // units.
    if (n % 3 == 0) txs.push_back(test::SignedSpend(u, {"MURN_STAKE|LOCK|" + u.address + "|2500000000|0"}, s + 1));
    if (n % 7 == 0) txs.push_back(test::SignedSpend(u, {StakingLedger::BuildUnlockOp(u.address, 600'000'000)}, s + 2));
    if (n % 4 == 1) txs.push_back(test::SignedSpend(u, {"MURN_VALIDATOR|REGISTER|" + u.pub_hex}, s + 3));
    if (n % 11 == 0) txs.push_back(test::SignedSpend(u, {"MURN_VALIDATOR|DEREGISTER|" + u.pub_hex}, s + 4));
    // One endorsement at the previous height by u, then a carrier with two endorsements at height
    // h, by the next key and by u.
    txs.push_back(test::SignedSpend(u, {Endorse(u, h - 1, hash)}, s + 5));
    txs.push_back(test::Carrier({Endorse(k[(n + 1) % k.size()], h, hash), Endorse(u, h, hash)}));
    txs.back().inputs[0].script_sig.push_back(static_cast<uint8_t>(n));  // distinct carriers
    // The unlocking script changed, so the cached id is dropped.
    txs.back().InvalidateTxID();
    txs.push_back(test::SignedSpend(
        issuer, {EncodeTokenOp(TokenOpData{"MINT", "WBTC", issuer.address, u.address, 0.5, "m" + tag})}, s + 6));
    // Every fifth transfer goes back to the issuer instead of v, and the test's last check expects
    // some record flagged as a burn. Each memo carries a double quote, so its escaping is part of
    // what must match.
    const std::string to = n % 5 == 0 ? issuer.address : v.address;
    txs.push_back(
        test::SignedSpend(u, {EncodeTokenOp(TokenOpData{"TRANSFER", "WBTC", u.address, to, 0.3, "t\"" + tag})}, s + 7));
    blocks.push_back(test::MakeBlock(h, std::move(txs), static_cast<uint32_t>(1'750'000'000 + n * 60)));
  }
  return blocks;
}

TEST(LedgerDeterminism, ResetAndReplayGiveTheSameState) {
  std::vector<TestKey> keys;
  for (uint32_t i = 1; i <= 5; ++i) keys.emplace_back(i * 31);
  const std::vector<Block> blocks = History(keys);
  Ledgers l(keys[0].address);
  for (const auto& b : blocks) l.Feed(b);
  // Only the first run marks rewards paid through 12,000 (block 30); the replay marks through the
  // height the registry itself reports, and both dumps, reward_paid flags included, must still
  // agree.
  l.registry.MarkRewardsPaid(30 * 400);
  const std::string first = l.Dump();

  l.Reset();
  for (const auto& b : blocks) l.Feed(b);
  l.registry.MarkRewardsPaid(l.registry.GetPaidThroughHeight());
  EXPECT_EQ(l.Dump(), first);

  // The history really exercised every kind of op.
  EXPECT_FALSE(l.staking.unstakes_.empty());
  // These checks keep the history from being too thin: 50 blocks from height 400 to 20,000 should
  // give at least 40 endorsement heights, and 50 mints plus 50 transfers at least 90 token
  // records.
  EXPECT_GE(l.registry.validators_.size(), 2u);
  EXPECT_GE(l.registry.endorsements_.size(), 40u);
  // Asks with the final height 20,000 and a window of 8,000.
  EXPECT_GE(l.registry.GetRecentlyActiveValidatorCount(50 * 400, 20 * 400), 2u);
  EXPECT_GE(l.tokens.history_.size(), 90u);
  bool burn = false;
  for (const auto& r : l.tokens.history_) burn = burn || r.is_burn;
  EXPECT_TRUE(burn);
}

}  // namespace
}  // namespace murn
