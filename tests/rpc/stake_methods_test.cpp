// Stake and unstake in both forms, and the staking queries, on kit chains
// grown to the heights the exact answers need; ledgers fed by mined
// operations or filled directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/op_return_tx.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/sighash.h"
#include "rpc/json_builder.h"
#include "rpc_call_kit.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using rpc_kit::Field;
using rpc_kit::TextField;

// The whole hex text as one transaction.
bool Decode(const std::string& hex, Transaction& tx) {
  // TryParseHex fails on non-hex text, and the decoded bytes must be consumed entirely.
  const auto raw = TryParseHex(hex);
  return raw && Transaction::Deserialize(*raw, 0, tx) == raw->size();
}

// Adds two keys and a chain-growing helper to the stake fixture, whose Run answers with either the
// result text or the error code and message joined by a space.
class StakeMethodsTest : public StakeRpcFixture {
 protected:
  // Funds `key` with `values`, then grows the chain to `tip` exactly.
  void FundAndGrow(const RealKeyPair& key, const std::vector<uint64_t>& values, uint64_t tip) {
    Fund(key, values);
    // Guards the unsigned subtraction below, which would wrap if Fund had already passed tip.
    ASSERT_LE(chain().TipHeight(), tip);
    h().MineBlocks(tip - chain().TipHeight());
  }

  const RealKeyPair a_ = kit::TestKey(70, false);
  const RealKeyPair b_ = kit::TestKey(71, false);
};

TEST_F(StakeMethodsTest, PreparedThenSignedStakeAtTip9952AndTheLedgerAfterMining) {
  // Funds 30 coins and grows the chain to tip 9,952.
  FundAndGrow(a_, {30 * kCoin}, 9'952);
  const std::string prepared = Run("preparestake", {a_.address, "25", "2"});
  // The staked amount is not an output. The 30-coin input returns as change: 3,000,000,000 -
  // 100,000 fee = 2,999,900,000.
  EXPECT_EQ(Field(prepared, "total_input"), "3000000000");
  EXPECT_EQ(Field(prepared, "total_output"), "0");
  EXPECT_EQ(Field(prepared, "fee"), "100000");
  EXPECT_EQ(Field(prepared, "change"), "2999900000");
  // unlock_height = 9,952 + 20,160 tier-2 blocks = 30,112.
  const std::string tail = R"(,"staked_murn":"25.00000000","unlock_height":30112,"lockup_blocks":20160,)"
                           R"("lockup_tier":2,"multiplier":"1.100"})";
  ASSERT_GE(prepared.size(), tail.size());
  EXPECT_EQ(prepared.substr(prepared.size() - tail.size()), tail);
  // The envelope holds the lock text and one input whose digest is the
  // one a signer must sign.
  Transaction tx;
  ASSERT_TRUE(Decode(TextField(prepared, "unsigned_tx_hex"), tx)) << prepared;
  ASSERT_EQ(tx.inputs.size(), 1u);
  ASSERT_EQ(tx.outputs.size(), 2u);
  // Output 0 is the change and output 1 carries the lock text built for tip 9,952 and tier 2.
  EXPECT_EQ(tx.outputs[1].script_pubkey,
            EndorsementScript(StakingLedger::BuildLockOp(a_.address, 25 * kCoin, 9'952, 2)));
  EXPECT_NE(prepared.find(R"("inputs":[{"index":0,"sighash_hex":")" +
                          HashToHex(ComputeSighash(tx, 0, a_.GetP2PKHScript())) + R"(","prev_script_hex":")" +
                          BytesToHex(a_.GetP2PKHScript()) + R"("}])"),
            std::string::npos)
      << prepared;
  // Preparing changes nothing: the same call answers the same.
  EXPECT_EQ(Run("preparestake", {a_.address, "25", "2"}), prepared);
  EXPECT_TRUE(Ids().empty());

  // The signed form is pooled and relayed once. Its staked amount is printed with six decimals.
  const std::string signed_answer = Run("stake", {a_.address, "25", KeyHex(a_), "2"});
  ASSERT_EQ(Ids().size(), 1u) << signed_answer;
  EXPECT_EQ(signed_answer, R"({"txid":")" + Ids()[0] + R"(","staked_murn":25.000000,"unlock_height":30112,)"
                           R"("lockup_tier":2})");
  ASSERT_EQ(relayed_.size(), 1u);
  EXPECT_EQ(HashToHex(relayed_[0].GetTxID()), Ids()[0]);
  // While the first stake is pooled, a second is refused.
  EXPECT_EQ(Run("stake", {a_.address, "10", KeyHex(a_)}),
            "-32603 A stake transaction is already pending. Wait for it to be mined.");

  // A stake record of another address at tip 9,952.
  PutStake(b_.address, 25 * kCoin, 9'000, 30'112, 2);
  // 30,112 - 9,952 = 20,160 blocks left.
  EXPECT_EQ(Run("getstake", {b_.address}), R"({"staked_murn":25.00000000,"unlock_height":30112,"blocks_until_unlock":20160})");

  // Mined one block later: the ledger takes the larger of the stated unlock
  // and the including block's height plus the tier.
  MinePool();
  EXPECT_TRUE(Ids().empty());
  // Included at 9,953, so the unlock becomes 9,953 + 20,160 = 30,113, above the stated 30,112, and
  // 20,160 blocks still remain.
  EXPECT_EQ(Run("getstake", {a_.address}), R"({"staked_murn":25.00000000,"unlock_height":30113,"blocks_until_unlock":20160})");
  EXPECT_EQ(Run("getstakehistory", {a_.address}),
            R"([{"type":"stake","amount_murn":25.00000000,"block":9953,"unlock_at":30113,"active":true,)"
            R"("status":"locked","lockup_tier":2,"multiplier":1.100}])");
}

TEST_F(StakeMethodsTest, LargestCoinPaysAndChangeComesBeforeTheOperation) {
  // Funds outputs of 1 and 2 coins, with the tip at 20.
  FundAndGrow(a_, {1 * kCoin, 2 * kCoin}, 20);
  // The minimum is lowered so a 1.5-coin stake is allowed.
  staking_.min_stake_ = kCoin;
  const std::string prepared = Run("preparestake", {a_.address, "1.5"});
  Transaction tx;
  ASSERT_TRUE(Decode(TextField(prepared, "unsigned_tx_hex"), tx)) << prepared;
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(Field(prepared, "total_input"), "200000000");
  ASSERT_EQ(tx.outputs.size(), 2u);
  // Change comes from the 2-coin input: 200,000,000 - 100,000 = 199,900,000, placed before the
  // operation output.
  EXPECT_EQ(tx.outputs[0].value, 199'900'000u);
  EXPECT_EQ(tx.outputs[0].script_pubkey, a_.GetP2PKHScript());
  const std::string text = StakingLedger::BuildLockOp(a_.address, 150'000'000, 20, 1);
  ASSERT_LE(text.size(), 75u);
  EXPECT_EQ(tx.outputs[1].value, 0u);
  // Byte 1 of the script equals the text length, so the text follows as a single push.
  EXPECT_EQ(tx.outputs[1].script_pubkey[1], text.size());  // a direct push
}

TEST_F(StakeMethodsTest, UnstakeRateLimitCooldownAndTheRelayedRelease) {
  FundAndGrow(a_, {5 * kCoin}, 1'005);
  // A 10-coin tier-1 lock is recorded at block 1,000.
  ApplyStakeOp(a_, StakingLedger::BuildLockOp(a_.address, 10 * kCoin, 0, 1), 1'000);
  {
    std::lock_guard lock(staking_.mutex_);
    // Setting the unlock to 1,000 makes the stake mature at once, so only the cooldown can refuse
    // it.
    staking_.stakes_[a_.address][0].unlock_height = 1'000;  // mature at once
  }
  const std::string cooldown = "Stake cooldown in effect. 5 more block(s) must pass before any unstake is allowed "
                               "after your most recent stake";
  // Tip 1,005 is 5 blocks short. The signed form adds the parenthesised suffix and the prepared
  // form ends at the period.
  EXPECT_EQ(Run("unstake", {a_.address, "10", KeyHex(a_)}),
            "-32603 " + cooldown + " (anti stake-and-immediately-unstake protection).");
  EXPECT_EQ(Run("prepareunstake", {a_.address, "10"}), "-32603 " + cooldown + ".");
  // Cooldown refusals leave no rate-limit entry.
  EXPECT_EQ(UnstakeTimes(), "");
  h().MineBlocks(5);  // tip 1,010: the cooldown has passed

  // A wrong key still starts the minute, so does a prepared unstake.
  EXPECT_EQ(Run("unstake", {a_.address, "10", KeyHex(b_)}),
            "-32602 Private key does not match the supplied address");
  // The key-mismatch call still started the 60 s window, so 20 s later 40 remain. Refused calls do
  // not restart the window.
  now_ms_ += 20'000;
  EXPECT_EQ(Run("unstake", {a_.address, "10", KeyHex(a_)}), "-32603 Unstake cooldown: please wait 40 seconds");
  EXPECT_EQ(Run("prepareunstake", {a_.address, "10"}), "-32603 Unstake cooldown: please wait 40 seconds");
  now_ms_ += 40'000;
  // At 60 s the prepared unstake succeeds and starts a new window, so the signed call right after
  // must wait the full 60. Change is 500,000,000 - 100,000 = 499,900,000.
  const std::string prepared = Run("prepareunstake", {a_.address, "10"});
  EXPECT_NE(prepared.find(R"(,"change":499900000,"unstaked_murn":"10.00000000"})"), std::string::npos) << prepared;
  EXPECT_EQ(Run("unstake", {a_.address, "10", KeyHex(a_)}), "-32603 Unstake cooldown: please wait 60 seconds");
  now_ms_ += 60'000;
  const std::string done = Run("unstake", {a_.address, "10", KeyHex(a_)});
  ASSERT_EQ(Ids().size(), 1u) << done;
  EXPECT_EQ(done, R"({"txid":")" + Ids()[0] + R"(","unstaked_murn":10.000000})");
  EXPECT_EQ(relayed_.size(), 1u);
  MinePool();
  // Mined at 1,011, the stake is released in full and the history shows an unstake row at that
  // block.
  EXPECT_EQ(Run("getstake", {a_.address}), R"({"staked_murn":0.00000000,"unlock_height":0,"blocks_until_unlock":0})");
  EXPECT_EQ(Run("getstakehistory", {a_.address}),
            R"([{"type":"unstake","amount_murn":10.00000000,"block":1011,"unlock_at":0,"active":false,)"
            R"("status":"unstaked","lockup_tier":0,"multiplier":0.000}])");
}

TEST_F(StakeMethodsTest, PreparedUnstakeOfTwoCoinsAndTheRateMapPruning) {
  // Each 60,000-unit coin is below the 100,000 fee, so both are needed: 120,000 - 100,000 = 20,000
  // change.
  FundAndGrow(a_, {60'000, 60'000}, 30);
  PutStake(a_.address, 10 * kCoin, 5, 10);
  const std::string prepared = Run("prepareunstake", {a_.address, "10"});
  EXPECT_NE(prepared.find(R"("inputs":[{"index":0,)"), std::string::npos) << prepared;
  EXPECT_NE(prepared.find(R"(},{"index":1,)"), std::string::npos) << prepared;
  EXPECT_NE(prepared.find(R"("total_input":120000,"total_output":0,"fee":100000,"change":20000,)"
                          R"("unstaked_murn":"10.00000000"})"),
            std::string::npos);

  // A 1,001st address prunes the entries older than 300 seconds; at 300
  // seconds they stay.
  for (int64_t age : {300, 301}) {
    // 61 s moves past the address's own 60 s window, so each round's call goes through.
    now_ms_ += 61'000;
    {
      std::lock_guard lock(rpc_.unstake_mutex_);
      rpc_.last_unstake_.clear();
      // The map holds seconds. The 1,000 planted entries are made exactly age seconds old.
      for (int i = 0; i < 1'000; ++i) rpc_.last_unstake_["M" + std::to_string(i)] = now_ms_ / 1000 - age;
    }
    (void)Run("prepareunstake", {a_.address, "10"});
    std::lock_guard lock(rpc_.unstake_mutex_);
    // At age 300 nothing is pruned and the caller is the 1,001st entry. At 301 every planted entry
    // is dropped, leaving only the caller.
    EXPECT_EQ(rpc_.last_unstake_.size(), age == 300 ? 1'001u : 1u) << age;
  }
}

TEST_F(StakeMethodsTest, MinimumExactlyAndTierTextReadWhole) {
  FundAndGrow(a_, {30 * kCoin}, 30);
  // Tier text with trailing or leading non-space characters is refused with the parser's error.
  EXPECT_EQ(Run("preparestake", {a_.address, "10", "3x"}), "-32602 stoi");
  EXPECT_EQ(Run("preparestake", {a_.address, "10", "+3"}), "-32602 stoi");
  // Spaces around the tier are accepted, and tier 3 gives 43,200 blocks and 1.250.
  const std::string at_min = Run("preparestake", {a_.address, "10", " 3 "});
  EXPECT_NE(at_min.find(R"("lockup_blocks":43200,"lockup_tier":3,"multiplier":"1.250"})"), std::string::npos)
      << at_min;
  EXPECT_EQ(Run("preparestake", {a_.address, "9.99999999"}), "-32603 Amount below minimum stake of 10.000000 MURN");
  // Amounts round to the nearest unit.
  EXPECT_NE(Run("preparestake", {a_.address, "10.000000004"}).find(R"("staked_murn":"10.00000000")"),
            std::string::npos);
}

TEST_F(StakeMethodsTest, StakeQueriesOfUnknownAndConsumedAndWithoutLedger) {
  // An unknown address gets zeros and an empty history.
  EXPECT_EQ(Run("getstake", {"Mnobody"}), R"({"staked_murn":0.00000000,"unlock_height":0,"blocks_until_unlock":0})");
  EXPECT_EQ(Run("getstakehistory", {"Mnobody"}), "[]");
  // Locks at 300 and 10,500, part of the first released at 10,400.
  ApplyStakeOp(a_, StakingLedger::BuildLockOp(a_.address, 10 * kCoin, 300, 2), 300);
  ApplyStakeOp(a_, StakingLedger::BuildUnlockOp(a_.address, 4 * kCoin), 30'000);
  ApplyStakeOp(a_, StakingLedger::BuildLockOp(a_.address, 20 * kCoin, 10'500, 4), 10'500);
  // The release took 4 coins from the first lock, leaving 6. Its unlock is 300 + 20,160 = 20,460.
  // The tier-4 lock unlocks at 10,500 + 129,600 = 140,100. The unstake row comes after both locks.
  EXPECT_EQ(Run("getstakehistory", {a_.address}),
            R"([{"type":"stake","amount_murn":6.00000000,"block":300,"unlock_at":20460,"active":true,)"
            R"("status":"locked","lockup_tier":2,"multiplier":1.100},)"
            R"({"type":"stake","amount_murn":20.00000000,"block":10500,"unlock_at":140100,"active":true,)"
            R"("status":"locked","lockup_tier":4,"multiplier":1.500},)"
            R"({"type":"unstake","amount_murn":4.00000000,"block":30000,"unlock_at":0,"active":false,)"
            R"("status":"unstaked","lockup_tier":0,"multiplier":0.000}])");
  // Tier bytes outside 1 to 4 weigh 1.000.
  PutStake(b_.address, 10 * kCoin, 1, 2, 0);
  PutStake(b_.address, 10 * kCoin, 1, 2, 9);
  const std::string rows = Run("getstakehistory", {b_.address});
  EXPECT_EQ(rows.find("1.100"), std::string::npos);
  EXPECT_NE(rows.find(R"("status":"locked","lockup_tier":9,"multiplier":1.000})"), std::string::npos) << rows;

  rpc_.staking_ = nullptr;
  // Without a ledger, the zero stake is printed as 0.0 and staking info is an empty object.
  EXPECT_EQ(Run("getstake", {a_.address}), R"({"staked_murn":0.0,"unlock_height":0,"blocks_until_unlock":0})");
  EXPECT_EQ(Run("getstakehistory", {a_.address}), "[]");
  EXPECT_EQ(Run("getstakinginfo"), "{}");
}

TEST(StakingQueries, LockupTiersAreTheConstantText) {
  // Needs no chain or ledger, and the string parameter is ignored.
  RpcServer rpc(nullptr, nullptr, nullptr);
  EXPECT_EQ(
      rpc_kit::Call(rpc, "getlockuptiers", R"("ignored")"),
      rpc_kit::Ok(
          R"({"max_multiplier":3.000,"min_stake_murn":1000.000,"max_stake_murn":10000.000,"effective_min_stake_murn":10.000,"effective_max_stake_murn":10000.000,"tiers":[{"tier":1,"blocks":10080,"days":7.000,"multiplier":1.000,"multiplier_lo":1.000,"multiplier_hi":1.000,"label":"Base"},{"tier":2,"blocks":20160,"days":14.000,"multiplier":1.100,"multiplier_lo":1.100,"multiplier_hi":1.100,"label":"Short"},{"tier":3,"blocks":43200,"days":30.000,"multiplier":1.250,"multiplier_lo":1.250,"multiplier_hi":1.250,"label":"Medium"},{"tier":4,"blocks":129600,"days":90.000,"multiplier":1.500,"multiplier_lo":1.500,"multiplier_hi":1.500,"label":"Long"}]})"));
}

TEST_F(StakeMethodsTest, StakingInfoDistributionCountdownAndCappedShares) {
  // next_distribution_in is 144 - tip % 144: 144 at 0, 143 at 145 (145 % 144 = 1), and 144 again
  // at 288.
  const uint64_t expect_next[] = {144, 143, 144};
  const uint64_t tips[] = {0, 145, 288};
  for (int i = 0; i < 3; ++i) {
    h().MineBlocks(tips[i] - chain().TipHeight());
    EXPECT_EQ(Field(Run("getstakinginfo"), "next_distribution_in"), std::to_string(expect_next[i])) << tips[i];
  }
  // Five stakers, one holding 90 % of the weight: it is capped at one half
  // and the other four share the surplus in proportion.
  const std::vector<RealKeyPair> keys = {kit::TestKey(80, false), kit::TestKey(81, false), kit::TestKey(82, false),
                                         kit::TestKey(83, false), kit::TestKey(84, false)};
  // Weights are 900, 40, 30, 20 and 10 of a total of 1,000. Capping the first at 50 % frees 40
  // points, which the others split 4:3:2:1, giving 20, 15, 10 and 5.
  PutStake(keys[0].address, 900 * kCoin, 1, 100);
  PutStake(keys[1].address, 40 * kCoin, 1, 100);
  PutStake(keys[2].address, 30 * kCoin, 1, 100);
  PutStake(keys[3].address, 20 * kCoin, 1, 400);
  PutStake(keys[4].address, 10 * kCoin, 1, 400);
  // A zero-amount record adds nothing to the weight of keys[4].
  PutStake(keys[4].address, 0, 1, 50);
  PutStake("Mzero", 0, 1, 50);  // nothing active: not a staker
  const std::string info = Run("getstakinginfo");
  EXPECT_EQ(info.find("Mzero"), std::string::npos);
  const std::string share[] = {"50.0000", "20.0000", "15.0000", "10.0000", "5.0000"};
  for (int i = 0; i < 5; ++i) {
    const size_t at = info.find(JsonBuilder::String(keys[i].address));
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_EQ(Field(info.substr(at), "share_pct"), share[i]) << i;
  }
  const size_t small = info.find(JsonBuilder::String(keys[4].address));
  // For keys[4], the unlock at 400 leaves 400 - 288 = 112 blocks, and nothing is mature yet. The
  // payout fields are copied from the answer and not checked.
  EXPECT_EQ(info.substr(small, info.find('}', small) - small + 1),
            JsonBuilder::String(keys[4].address).substr(0) +
                R"(,"staked_murn":10.00000000,"mature_stake_murn":0.00000000,"next_unlock_blocks":112,)"
                R"("multiplier":1.00,"mining_multiplier":1.00,"lockup_multiplier":1.00,"share_pct":5.0000,)" +
                R"("payout_murn":)" + Field(info.substr(small), "payout_murn") + R"(,"payout_gross_murn":)" +
                Field(info.substr(small), "payout_gross_murn") + R"(,"payout_net_murn":)" +
                Field(info.substr(small), "payout_net_murn") + R"(,"unlock_height":50,"blocks_until_unlock":0})");
  EXPECT_EQ(info.rfind(R"({"staking_active":true,"activation_supply_murn":0.00000001,)", 0), 0u) << info;
  EXPECT_NE(info.find(R"(,"total_staked_murn":1000.00000000,)"), std::string::npos);
  EXPECT_NE(info.find(R"(,"min_stake_murn":10.00000000,"max_stake_murn":10000.00000000,"lockup_blocks":20,)"
                      R"("distribution_interval":144,"next_distribution_in":144,"current_height":288,"stakers":[)"),
            std::string::npos)
      << info;
}

// The payout rate reaches 8 % at 90 days of blocks: a chain of 129,600
// blocks made without proof of work, whose coinbases pay the vault
// 1,000 coins in all.
TEST(StakingInfoPayout, FullRateOnAVaultOf1000CoinsWithOneStaker) {
  kit::ChainHarness h(kit::KitNet::MainLike);
  // Moves the clock so that each of the 129,600 blocks has room for its timestamp.
  h.now = kit::ChainHarness::kStartClock + 10'000'000;  // room for 129,600 minutes
  h.InsertGenesis();
  const Bytes vault = AddressToScript(VAULT_ADDRESS);
  for (uint64_t height = 1; height <= 129'600; ++height) {
    kit::BlockPlan plan;
    plan.coinbase_outputs = std::vector<TxOutput>{
        height <= 100 ? TxOutput{10 * kCoin, vault} : TxOutput{1, h.miner.GetP2PKHScript()}};
    h.Mine(plan);
  }
  StakingLedger staking;
  staking.activation_supply_ = 1;
  // One tier-3 staker with all the weight, so its share is 100 % and its lockup multiplier is
  // 1.25.
  staking.stakes_["Mone"] = {StakeRecord{"Mone", 50 * kCoin, 1, 10, true, 3}};
  RpcServer rpc(&h.chain, nullptr, nullptr);
  rpc.staking_ = &staking;
  const std::string info = rpc_kit::Result(rpc_kit::Call(rpc, "getstakinginfo"));
  EXPECT_NE(info.find(R"("vault_balance_murn":1000.00000000,)"), std::string::npos) << info;
  // The gross payout is 8 % of the 1,000-coin vault, which is 80 coins.
  EXPECT_NE(info.find(R"("multiplier":1.25,"mining_multiplier":1.00,"lockup_multiplier":1.25,"share_pct":100.0000,)"
                      R"("payout_murn":68.00000000,"payout_gross_murn":80.00000000,"payout_net_murn":68.00000000,)"),
            std::string::npos)
      << info;
}

}  // namespace
}  // namespace murn::rpctest
