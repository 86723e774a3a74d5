// Every refusal of the stake, validator and endorsement methods and of
// their queries, in one table over one chain at tip 1,005: each row's code
// and message, and that the pool, the ledgers, the chain and the relay hook
// are as they were (the unstake rate limit's map changes only where the
// attempt passed the checks before it).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/hex.h"
#include "ledger_rpc_fixture.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using testkit::Invoke;
using testkit::Outcome;

// JSON-RPC codes: -32602 is invalid params and -32603 is internal error.
constexpr int kInvalid = -32602;
constexpr int kInternal = -32603;
constexpr char kWantKey[] = "Private key does not match the supplied address";
// 64 zero digits are well-formed hex; the rows expect this key to be refused as "Invalid private
// key", not as bad hex.
const std::string kZeroKey(64, '0');
// The value the rows call n; like zero it is well-formed hex and is answered "Invalid private
// key".
const std::string kOrderKey = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";

// 66 hex digits of a 33-byte compressed public key; k66 and the prepare-validator rows use it.
std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }

class LedgerOpFailureTest : public StakeRpcFixture {
 protected:
  // Builds one chain at tip 1,005 in which each key below is set up to trip exactly one check of
  // the rows.
  void SetUp() override {
    StakeRpcFixture::SetUp();
    // The pool reads seconds from the test clock now_ms_, the same clock that rate_limited and
    // RaiseFeeFloor use.
    pool_.clock_ = [this] { return now_ms_ / 1000; };
    Fund(rich_, {30 * kCoin, 2 * kCoin, 1 * kCoin});
    // 50,000 units is too little for a fee, which the "endorse fee" row relies on.
    Fund(poor_, {50'000});
    Fund(spent_, {20 * kCoin});
    Fund(pending_, {15 * kCoin});
    Fund(partial_, {100 * kCoin});
    Fund(mature_, {5 * kCoin});
    Fund(reg_poor_, {50'000});
    Fund(reg_ok_, {5 * kCoin});
    Fund(validator_, {5 * kCoin});
    // 300 coins of 300 units each; covering the endorsement amount would need more than 255
    // inputs.
    std::vector<uint64_t> dust(300, 300);
    Fund(many_, dust);
    Fund(pending_reg_, {5 * kCoin});
    Fund(pending_dereg_, {5 * kCoin});
    // Mines up to tip 1,005; the endorse row expects height 1,006 to be above the tip.
    h().MineBlocks(1'005 - chain().TipHeight());

    // immature_ staked at 1,000; at tip 1,005 the cooldown row expects 5 more blocks.
    PutStake(immature_.address, 10 * kCoin, 1'000, 11'080);
    // 1,305 minus the tip 1,005 gives the 300 blocks the "unstake immature" row reports.
    PutStake(maturing_.address, 10 * kCoin, 900, 1'305);
    PutStake(mature_.address, 10 * kCoin, 900, 1'000);
    PutStake(mature_poor_.address, 10 * kCoin, 900, 1'000);
    // 5,000 already staked plus 6,000 more passes the 10,000 per-address maximum in its row.
    PutStake(big_.address, 5'000 * kCoin, 900, 1'000);
    // 100 funded minus 80 staked leaves the 20.000000 spendable that the "spendable" rows report.
    PutStake(partial_.address, 80 * kCoin, 900, 1'000);
    // 1,999,999,999 units is 19.99999999 coins, one unit short of 20; the message shows it as "19
    // staked".
    PutStake(low_.address, 1'999'999'999, 900, 20'000);
    // reg_poor_ has enough stake to register but only 50,000 units for the fee.
    PutStake(reg_poor_.address, 20 * kCoin, 900, 20'000);
    PutStake(reg_ok_.address, 20 * kCoin, 900, 20'000);
    PutStake(pending_reg_.address, 20 * kCoin, 900, 20'000);
    // A 241-character address; the prepareunstake row expects the operation text built from it to
    // exceed 252 bytes.
    PutStake(long_address_, 10 * kCoin, 900, 1'000);
    // Registered validators: validator_ can pay a deregistration, pending_dereg_ has one pooled,
    // and reg_poor_dereg_ was never funded, so it fails on the fee.
    PutValidator(validator_);
    PutValidator(pending_dereg_);
    PutValidator(reg_poor_dereg_);

    // Pooled: a stake lock, a registration and a deregistration of their
    // own keys, and an endorsement spending spent_'s only coin.
    ASSERT_EQ(Call("stake", {pending_.address, "10", KeyHex(pending_)}).code, 0);
    // Each of these must succeed so the "pending" rows find a transaction already in the pool.
    ASSERT_EQ(Call("registervalidator", {pending_reg_.address, KeyHex(pending_reg_)}).code, 0);
    ASSERT_EQ(Call("deregistervalidator", {pending_dereg_.address, KeyHex(pending_dereg_)}).code, 0);
    ASSERT_EQ(Call("endorseblock", {spent_.address, KeyHex(spent_)}).code, 0);
    // Recorded after the pooled stake so pending_ has a mature stake to unstake, and the unstake
    // rows then fail only because a stake is pending.
    PutStake(pending_.address, 10 * kCoin, 900, 1'000);
    // The pooled transactions were not mined, so every row sees tip 1,005.
    ASSERT_EQ(chain().TipHeight(), 1'005u);
    // Relays made by the setup calls are cleared so that the snapshots start from an empty relay
    // list.
    relayed_.clear();
  }

  Outcome Call(const std::string& method, const std::vector<std::string>& params) {
    return Invoke(rpc_, method, params);
  }
  // Raises the pool's fee floor to UINT64_MAX / 4 at the current second; the "pool refuses" rows
  // then expect fee_too_low.
  void RaiseFeeFloor() { pool_.fee_floor_.Raise(UINT64_MAX / 4, now_ms_ / 1000); }

  const RealKeyPair rich_ = kit::TestKey(50, false);
  const RealKeyPair poor_ = kit::TestKey(51, false);
  const RealKeyPair spent_ = kit::TestKey(52, false);
  const RealKeyPair pending_ = kit::TestKey(53, false);
  const RealKeyPair partial_ = kit::TestKey(54, false);
  const RealKeyPair immature_ = kit::TestKey(55, false);
  const RealKeyPair maturing_ = kit::TestKey(56, false);
  const RealKeyPair mature_ = kit::TestKey(57, false);
  const RealKeyPair mature_poor_ = kit::TestKey(58, false);
  const RealKeyPair big_ = kit::TestKey(59, false);
  const RealKeyPair low_ = kit::TestKey(60, false);
  const RealKeyPair reg_poor_ = kit::TestKey(61, false);
  const RealKeyPair reg_ok_ = kit::TestKey(62, false);
  const RealKeyPair validator_ = kit::TestKey(63, false);
  const RealKeyPair pending_reg_ = kit::TestKey(64, false);
  const RealKeyPair pending_dereg_ = kit::TestKey(65, false);
  const RealKeyPair reg_poor_dereg_ = kit::TestKey(66, false);
  const RealKeyPair many_ = kit::TestKey(67, false);
  // Same seed as rich_ but in test form; the "stake testnet form" row shows that this address does
  // not match rich_'s key.
  const RealKeyPair rich_testnet_ = kit::TestKey(50, true);
  const std::string long_address_ = "M" + std::string(240, 'x');
};

// One refusal case: a label, the method and its params, and the exact code and text expected.
struct Row {
  const char* what;
  std::string method;
  std::vector<std::string> params;
  int code;
  std::string text;
  // Set where the call passes the checks that come before recording the unstake time; the loop
  // then expects last_unstake_ to hold just the row's first param.
  bool stores_attempt = false;          // the unstake rate limit takes the time
  // Runs after the loop's reset, so a row's changes never carry into the next row.
  std::function<void()> arrange = {};   // undone by the next row's reset
};

// Each row runs from the same reset state, and after it the pool, ledgers, chain and relay hook
// must be unchanged.
TEST_F(LedgerOpFailureTest, EveryRefusalAnswersItsTextAndChangesNothing) {
  const std::string rich = rich_.address, key = KeyHex(rich_);
  const std::string issued = std::to_string(chain().IssuedSupply());
  // One unit above the issued supply: the remaining 1 unit is 0.00000001 coins, which %f prints as
  // 0.000000, as not_active expects.
  const uint64_t threshold = chain().IssuedSupply() + 1;
  char threshold_text[64];
  // Formatted the same way as the server's message, so the threshold text compares exactly.
  std::snprintf(threshold_text, sizeof threshold_text, "%f", static_cast<double>(threshold) / 1e8);
  // Sets both the staking ledger and the chain, so staking is inactive on both.
  auto inactive = [this, threshold] {
    staking_.activation_supply_ = threshold;
    chain().SetStakingActivationSupply(threshold);
  };
  const std::string not_active = std::string("Staking not yet active. 0.000000 MURN remaining until activation (") +
                                 threshold_text + " MURN threshold)";
  // Records an unstake 20 seconds before now; the rate-limit rows expect 40 seconds left to wait.
  auto rate_limited = [this] {
    std::lock_guard lock(rpc_.unstake_mutex_);
    rpc_.last_unstake_[mature_.address] = now_ms_ / 1000 - 20;
  };
  const std::string mature = mature_.address, mkey = KeyHex(mature_);
  const std::string fee_text = "Insufficient funds for endorsement fee — queue endorsement via mining instead";
  const std::string k66 = PubHex(rich_);
  // Right length but not hex, so it tests the character check rather than the length check.
  const std::string bad66 = std::string(64, 'a') + "zz";
  // Shared by the unstake and prepareunstake cooldown rows, which add different endings.
  const std::string cooldown =
      "Stake cooldown in effect. 5 more block(s) must pass before any unstake is allowed after your most recent stake";
  const std::string pend_stake = "A stake transaction is already pending. Wait for it to be mined.";
  const std::string pend_unstake =
      "Cannot unstake while a stake transaction is pending confirmation. Wait until your stake is mined (~60 "
      "seconds) before attempting to unstake.";

  // Notable amounts: 9.99999999 is one unit under the 10-coin minimum, 21000001 is just over the
  // supply ceiling, and 184467440737.09551616 coins is 2^64 units at 100,000,000 units per coin.
  const std::vector<Row> rows = {
      // Operation transactions: the key check, the selection, the pool.
      {"stake key 63", "stake", {rich, "10", key.substr(1)}, kInvalid, "Invalid privkey hex (need 64 chars)"},
      {"stake key non-hex", "stake", {rich, "10", "g" + key.substr(1)}, kInvalid, "Invalid privkey hex (need 64 chars)"},
      {"stake key 0", "stake", {rich, "10", kZeroKey}, kInternal, "Invalid private key"},
      {"stake key n", "stake", {rich, "10", kOrderKey}, kInternal, "Invalid private key"},
      {"stake other key", "stake", {rich, "10", KeyHex(poor_)}, kInvalid, kWantKey},
      {"stake testnet form", "stake", {rich_testnet_.address, "10", key}, kInvalid, kWantKey},
      {"stake fee", "stake", {spent_.address, "10", KeyHex(spent_)}, kInternal, "Insufficient funds"},
      {"stake pool refuses", "stake", {rich, "10", key}, kInternal, "Mempool rejected stake tx: fee_too_low",
       false, [this] { RaiseFeeFloor(); }},
      {"too many inputs", "endorseblock", {many_.address, KeyHex(many_)}, kInvalid,
       "Too many inputs: the amount needs more than 255 coins; consolidate first"},
      {"text too long", "prepareunstake", {long_address_, "10"}, kInvalid, "Operation text too long (over 252 bytes)",
       true},
      // Stake and unstake.
      {"stake usage", "stake", {rich, "10"}, kInvalid, "Usage: stake <address> <amount_murn> <privkey_hex> [tier]"},
      {"unstake usage", "unstake", {mature, "10"}, kInvalid, "Usage: unstake <address> <amount_murn> <privkey_hex>"},
      {"stake inactive", "stake", {rich, "10", key}, kInternal, not_active, false, inactive},
      {"unstake inactive", "unstake", {mature, "10", mkey}, kInternal, not_active, false, inactive},
      {"no ledger", "stake", {rich, "10", key}, kInternal,
       std::string("Staking not yet active. 0.000000 MURN remaining until activation (0.000000 MURN threshold)"), false,
       [this] {
         // With no staking ledger and an activation supply of 0, the message reports a threshold
         // of 0.000000.
         rpc_.staking_ = nullptr;
         chain().SetStakingActivationSupply(0);
       }},
      {"amount abc", "stake", {rich, "abc", key}, kInvalid, "stod"},
      {"amount 1e400", "stake", {rich, "1e400", key}, kInternal, "stod"},
      {"amount nan", "stake", {rich, "nan", key}, kInvalid, "stod"},
      {"amount inf", "unstake", {mature, "inf", mkey}, kInvalid, "stod"},
      {"amount -5", "stake", {rich, "-5", key}, kInvalid, "Amount must be a positive finite number"},
      {"amount 1e-9", "stake", {rich, "1e-9", key}, kInvalid, "Amount must be a positive finite number"},
      {"amount above supply", "stake", {rich, "21000001", key}, kInvalid, "Amount exceeds the maximum supply"},
      {"amount 2^64 units", "unstake", {mature, "184467440737.09551616", mkey}, kInvalid,
       "Amount exceeds the maximum supply"},
      {"tier abc", "stake", {rich, "10", key, "abc"}, kInvalid, "stoi"},
      {"tier beyond int", "stake", {rich, "10", key, "99999999999"}, kInvalid, "Invalid tier (expected 1..4)"},
      {"tier 0", "stake", {rich, "10", key, "0"}, kInvalid, "tier must be 1..4"},
      {"tier 5", "preparestake", {rich, "10", "5"}, kInvalid, "tier must be 1..4"},
      {"below minimum", "stake", {rich, "9.99999999", key}, kInternal, "Amount below minimum stake of 10.000000 MURN"},
      {"stake pending", "stake", {pending_.address, "10", KeyHex(pending_)}, kInternal, pend_stake},
      {"above maximum", "stake", {big_.address, "6000", KeyHex(big_)}, kInternal,
       "Stake would exceed maximum of 10000.000000 MURN per address. Currently staked: 5000.000000 MURN"},
      {"spendable", "stake", {partial_.address, "25", KeyHex(partial_)}, kInternal,
       "Insufficient spendable balance. Available: 20.000000 MURN"},
      {"unstake more than staked", "unstake", {mature, "10.00000001", mkey}, kInternal, "Insufficient staked balance"},
      {"unstake pending", "unstake", {pending_.address, "0.5", KeyHex(pending_)}, kInternal, pend_unstake},
      {"prepareunstake pending", "prepareunstake", {pending_.address, "0.5"}, kInternal, pend_unstake},
      {"prepareunstake more than staked", "prepareunstake", {mature, "11"}, kInternal, "Insufficient staked balance"},
      {"unstake cooldown", "unstake", {immature_.address, "10", KeyHex(immature_)}, kInternal,
       cooldown + " (anti stake-and-immediately-unstake protection)."},
      {"unstake immature", "unstake", {maturing_.address, "10", KeyHex(maturing_)}, kInternal,
       "Amount exceeds mature stake. Mature: 0.000000 MURN. Newly staked funds unlock in 300 blocks."},
      {"unstake rate limit", "unstake", {mature, "10", mkey}, kInternal, "Unstake cooldown: please wait 40 seconds",
       false, rate_limited},
      {"unstake fee", "unstake", {mature_poor_.address, "10", KeyHex(mature_poor_)}, kInternal,
       "Insufficient funds for fee", true},
      {"unstake key 63", "unstake", {mature, "10", mkey.substr(1)}, kInvalid, "Invalid privkey hex", true},
      {"unstake key 0", "unstake", {mature, "10", kZeroKey}, kInternal, "Invalid private key", true},
      {"unstake other key", "unstake", {mature, "10", key}, kInvalid, kWantKey, true},
      {"unstake pool refuses", "unstake", {mature, "10", mkey}, kInternal, "Mempool rejected unstake tx", true,
       [this] { RaiseFeeFloor(); }},
      // Prepared staking transactions.
      {"preparestake usage", "preparestake", {rich}, kInvalid, "Usage: preparestake <address> <amount_murn> [tier]"},
      {"prepareunstake usage", "prepareunstake", {mature}, kInvalid, "Usage: prepareunstake <address> <amount_murn>"},
      {"preparestake inactive", "preparestake", {rich, "10"}, kInternal, not_active, false, inactive},
      {"prepareunstake inactive", "prepareunstake", {mature, "10"}, kInternal, not_active, false, inactive},
      {"preparestake pending", "preparestake", {pending_.address, "10"}, kInternal,
       "A stake transaction is already pending. Wait for it to be mined (~60 seconds) before staking again."},
      {"preparestake bad address", "preparestake", {"Mnot-an-address", "10"}, kInternal, "Invalid address"},
      {"preparestake spendable", "preparestake", {partial_.address, "25"}, kInternal,
       "Insufficient spendable balance. Available: 20.000000 MURN"},
      {"preparestake fee", "preparestake", {spent_.address, "10"}, kInternal, "Insufficient funds for fee"},
      {"preparestake below minimum", "preparestake", {rich, "9.99999999"}, kInternal,
       "Amount below minimum stake of 10.000000 MURN"},
      {"prepareunstake cooldown", "prepareunstake", {immature_.address, "10"}, kInternal, cooldown + "."},
      {"prepareunstake immature", "prepareunstake", {maturing_.address, "10"}, kInternal,
       "Amount exceeds mature stake. Mature: 0.000000 MURN. Newly staked funds unlock in 300 blocks."},
      {"prepareunstake rate limit", "prepareunstake", {mature, "10"}, kInternal,
       "Unstake cooldown: please wait 40 seconds", false, rate_limited},
      {"prepareunstake fee", "prepareunstake", {mature_poor_.address, "10"}, kInternal, "Insufficient funds for fee",
       true},
      {"prepareunstake amount abc", "prepareunstake", {mature, "abc"}, kInvalid, "stod"},
      // Staking queries.
      {"getstake no address", "getstake", {}, kInvalid, "Missing address"},
      {"getstakehistory no address", "getstakehistory", {}, kInvalid, "Missing address"},
      // Validator queries.
      {"endorsements usage", "getblockendorsements", {}, kInvalid, "Usage: getblockendorsements <height>"},
      {"endorsements abc", "getblockendorsements", {"abc"}, kInvalid, "Invalid height"},
      {"endorsements 21 digits", "getblockendorsements", {std::string(21, '9')}, kInvalid, "Invalid height"},
      {"info usage", "getvalidatorinfo", {}, kInvalid, "Usage: getvalidatorinfo <pubkey_hex>"},
      {"history usage", "getvalidatorhistory", {}, kInvalid,
       "Usage: getvalidatorhistory <address> [page] [per_page] [filter]"},
      {"mark usage", "markvalidatorrewardspaid", {}, kInvalid, "Usage: markvalidatorrewardspaid <height>"},
      {"mark abc", "markvalidatorrewardspaid", {"abc"}, kInvalid, "Invalid height"},
      {"mark 21 digits", "markvalidatorrewardspaid", {std::string(21, '9')}, kInvalid, "Invalid height"},
      {"mark not stored", "markvalidatorrewardspaid", {"0"}, kInternal, "Could not store the paid-through height",
       false, [this] { rpc_.on_rewards_paid_ = [](uint64_t) { return false; }; }},
      // Validator registration.
      {"register usage", "registervalidator", {rich}, kInvalid, "Usage: registervalidator <address> <privkey_hex>"},
      {"deregister usage", "deregistervalidator", {rich}, kInvalid,
       "Usage: deregistervalidator <address> <privkey_hex>"},
      {"prepare register usage", "prepareregistervalidator", {rich}, kInvalid,
       "Usage: prepareregistervalidator <address> <pubkey_hex>"},
      {"prepare deregister usage", "preparederegistervalidator", {rich}, kInvalid,
       "Usage: preparederegistervalidator <address> <pubkey_hex>"},
      {"register key 63", "registervalidator", {rich, key.substr(1)}, kInvalid, "Invalid privkey hex"},
      {"register key 0", "registervalidator", {rich, kZeroKey}, kInternal, "Invalid private key"},
      {"register other key", "registervalidator", {rich, KeyHex(poor_)}, kInvalid, kWantKey},
      {"deregister key n", "deregistervalidator", {rich, kOrderKey}, kInternal, "Invalid private key"},
      {"register stake below", "registervalidator", {low_.address, KeyHex(low_)}, kInternal,
       "Must stake at least 20 MURN before registering (you have 19 staked)"},
      {"register fee", "registervalidator", {reg_poor_.address, KeyHex(reg_poor_)}, kInternal,
       "Insufficient funds for registration fee"},
      {"register pool refuses", "registervalidator", {reg_ok_.address, KeyHex(reg_ok_)}, kInternal,
       "Mempool rejected validator registration tx: fee_too_low", false, [this] { RaiseFeeFloor(); }},
      {"deregister fee", "deregistervalidator", {reg_poor_dereg_.address, KeyHex(reg_poor_dereg_)}, kInternal,
       "Insufficient funds for deregistration fee"},
      {"deregister pool refuses", "deregistervalidator", {validator_.address, KeyHex(validator_)}, kInternal,
       "Mempool rejected validator registration tx: fee_too_low", false, [this] { RaiseFeeFloor(); }},
      {"prepare key 65", "prepareregistervalidator", {rich, k66.substr(1)}, kInvalid,
       "Public key must be 66 hex characters (33 bytes compressed)"},
      {"prepare key non-hex", "preparederegistervalidator", {rich, bad66}, kInvalid,
       "Public key must be 66 hex characters (33 bytes compressed)"},
      {"prepare key of another", "prepareregistervalidator", {rich, PubHex(poor_)}, kInvalid,
       "Public key does not match the supplied address"},
      {"prepare register pending", "prepareregistervalidator", {pending_reg_.address, PubHex(pending_reg_)},
       kInternal, "A validator registration is already pending. Wait for it to be mined."},
      {"prepare deregister pending", "preparederegistervalidator", {pending_dereg_.address, PubHex(pending_dereg_)},
       kInternal, "A validator deregistration is already pending. Wait for it to be mined."},
      {"prepare register stake below", "prepareregistervalidator", {low_.address, PubHex(low_)}, kInternal,
       "Must stake at least 20 MURN before registering (you have 19 staked)"},
      {"prepare register fee", "prepareregistervalidator", {reg_poor_.address, PubHex(reg_poor_)}, kInternal,
       "Insufficient funds for registration fee"},
      {"prepare deregister fee", "preparederegistervalidator", {reg_poor_dereg_.address, PubHex(reg_poor_dereg_)},
       kInternal, "Insufficient funds for deregistration fee"},
      // Block endorsement.
      {"endorse usage", "endorseblock", {rich}, kInvalid, "Usage: endorseblock <address> <privkey_hex> [height]"},
      {"endorse key 63", "endorseblock", {rich, key.substr(1)}, kInvalid, "Invalid privkey hex"},
      {"endorse key non-hex", "endorseblock", {rich, key.substr(1) + "q"}, kInvalid, "Invalid privkey hex"},
      {"endorse key 0", "endorseblock", {rich, kZeroKey}, kInternal, "Invalid private key"},
      {"endorse other key", "endorseblock", {rich, KeyHex(poor_)}, kInvalid, kWantKey},
      {"endorse above tip", "endorseblock", {rich, key, "1006"}, kInternal, "Block height out of range"},
      {"endorse height -1", "endorseblock", {rich, key, "-1"}, kInvalid, "Invalid height"},
      {"endorse fee", "endorseblock", {poor_.address, KeyHex(poor_)}, kInternal, fee_text},
      {"endorse pool refuses", "endorseblock", {rich, key}, kInternal, "Mempool rejected endorsement tx: fee_too_low",
       false, [this] { RaiseFeeFloor(); }},
  };

  for (const Row& row : rows) {
    // Labels each failure with the row's name.
    SCOPED_TRACE(row.what);
    // Back to the common state: settings, hooks, the pool's floor, the map.
    rpc_.staking_ = &staking_;
    chain().SetStakingActivationSupply(1);
    staking_.activation_supply_ = 1;
    rpc_.on_rewards_paid_ = nullptr;
    pool_.fee_floor_ = FeeFloor();
    {
      std::lock_guard lock(rpc_.unstake_mutex_);
      rpc_.last_unstake_.clear();
    }
    // Runs after the reset so that the row's setting overrides the common state.
    if (row.arrange) row.arrange();
    // Snapshots are taken after arrange, so only the call itself is measured.
    const std::string before = Everything();
    const std::string times_before = UnstakeTimes();
    EXPECT_EQ(Call(row.method, row.params), (Outcome{row.code, row.text}));
    // A refusal must leave every snapshotted part exactly as it was.
    EXPECT_EQ(Everything(), before);
    if (row.stores_attempt) {
      std::lock_guard lock(rpc_.unstake_mutex_);
      EXPECT_EQ(rpc_.last_unstake_.size(), 1u);
      EXPECT_EQ(rpc_.last_unstake_.count(row.params[0]), 1u);
    } else {
      // Rows that fail before the recording step must leave the unstake times untouched.
      EXPECT_EQ(UnstakeTimes(), times_before);
    }
  }
}

}  // namespace
}  // namespace murn::rpctest
