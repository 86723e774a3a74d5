// Validator registration in both forms, the validator queries and block
// endorsement with its replacement of pooled endorsements, on a kit chain
// whose mined blocks feed the staking ledger and the registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "rpc/json_builder.h"
#include "rpc_call_kit.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using rpc_kit::Field;
using rpc_kit::TextField;

// Tests the validator RPC methods against a stake fixture whose mined blocks feed the staking
// ledger and the validator registry. Each test funds a key, gives it stake or a registry entry,
// calls the methods through Run, and mines the pool with MinePool when a transaction must take
// effect. Ids() lists the pooled transaction ids and relayed_ counts relays, so the tests can
// check what each call left in the pool. EndorseTest adds a helper that endorses with the key v_
// and an optional height, for the tests on heights and on replacing pooled endorsements.
std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class ValidatorMethodsTest : public StakeRpcFixture {
 protected:
  // Two distinct test keys, so per-key rules can be checked against a second validator.
  const RealKeyPair v_ = kit::TestKey(90, false);
  const RealKeyPair w_ = kit::TestKey(91, false);
};

TEST_F(ValidatorMethodsTest, RegisterListDeregisterAndTheirRepeats) {
  Fund(v_, {5 * kCoin, 5 * kCoin});
  // 25 coins are staked against a minimum of 20, so the registration below passes the stake test.
  PutStake(v_.address, 25 * kCoin, 1, 20'000);
  // Before any registration the stake already counts toward the total, but the validator list is
  // empty.
  EXPECT_EQ(Run("getvalidators"), R"({"system_active":true,"unlock_threshold_murn":10.00000000,)"
                                  R"("total_staked_murn":25.00000000,"min_stake_murn":20.00000000,)"
                                  R"("validator_count":0,"validators":[]})");
  // The registration is pooled and relayed at once, and its txid is the only pooled id.
  const std::string reg = Run("registervalidator", {v_.address, KeyHex(v_)});
  ASSERT_EQ(Ids().size(), 1u) << reg;
  EXPECT_EQ(reg, R"({"status":"registered","pubkey":")" + PubHex(v_) + R"(","txid":")" + Ids()[0] + R"("})");
  EXPECT_EQ(relayed_.size(), 1u);
  // Registration takes effect only once mined, so the recorded height is the tip after this block.
  MinePool();
  const uint64_t at = chain().TipHeight();
  // The stake in the list is printed with two decimals, unlike the eight used by the totals.
  EXPECT_EQ(Field(Run("getvalidators"), "validators"),
            R"([{"pubkey":")" + PubHex(v_) + R"(","address":")" + v_.address + R"(","registered_height":)" +
                std::to_string(at) + R"(,"staked_murn":25.00}])");
  EXPECT_EQ(Run("getvalidatorinfo", {PubHex(v_)}),
            R"({"pubkey":")" + PubHex(v_) + R"(","registered":true,"system_active":true})");
  // Text compared exactly: another letter case is not the stored key.
  EXPECT_EQ(Run("getvalidatorinfo", {Upper(PubHex(v_))}),
            R"({"pubkey":")" + Upper(PubHex(v_)) + R"(","registered":false,"system_active":true})");
  // Repeats answer before building anything, so nothing new is pooled or relayed.
  EXPECT_EQ(Run("registervalidator", {v_.address, KeyHex(v_)}),
            R"({"status":"already_registered","pubkey":")" + PubHex(v_) + R"("})");
  // The prepare form lowercases the key before its check, so the answer shows the stored lowercase
  // key.
  EXPECT_EQ(Run("prepareregistervalidator", {v_.address, Upper(PubHex(v_))}),
            R"({"status":"already_registered","pubkey":")" + PubHex(v_) + R"("})");
  // Neither repeat added a pooled transaction, and the earlier registration was mined away.
  EXPECT_TRUE(Ids().empty());

  const std::string dereg = Run("deregistervalidator", {v_.address, KeyHex(v_)});
  ASSERT_EQ(Ids().size(), 1u) << dereg;
  EXPECT_EQ(dereg, R"({"status":"deregistered","pubkey":")" + PubHex(v_) + R"(","txid":")" + Ids()[0] + R"("})");
  // The deregistration is the second relay; the refused repeats relayed nothing.
  EXPECT_EQ(relayed_.size(), 2u);
  MinePool();
  EXPECT_EQ(Field(Run("getvalidators"), "validator_count"), "0");
  EXPECT_EQ(Field(Run("getvalidatorinfo", {PubHex(v_)}), "registered"), "false");
  EXPECT_EQ(Run("deregistervalidator", {v_.address, KeyHex(v_)}), R"({"status":"not_registered"})");
  EXPECT_EQ(Run("preparederegistervalidator", {v_.address, PubHex(v_)}), R"({"status":"not_registered"})");
  // A deregistered key registers again.
  EXPECT_NE(Run("registervalidator", {v_.address, KeyHex(v_)}).find(R"("status":"registered")"), std::string::npos);
}

TEST_F(ValidatorMethodsTest, PreparedRegistrationsArePerKeyAndLowercased) {
  Fund(v_, {5 * kCoin});
  Fund(w_, {5 * kCoin});
  // A stake equal to the minimum is accepted; the test is not strictly greater.
  PutStake(v_.address, 20 * kCoin, 1, 20'000);  // exactly the minimum
  PutStake(w_.address, 20 * kCoin, 1, 20'000);
  // A pooled registration of one key holds up only that key.
  ASSERT_EQ(Field(Run("registervalidator", {v_.address, KeyHex(v_)}), "status"), R"("registered")");
  // The pending check is per key: the pooled registration of v_ blocks only v_, as w_ shows next.
  EXPECT_EQ(Run("prepareregistervalidator", {v_.address, PubHex(v_)}),
            "-32603 A validator registration is already pending. Wait for it to be mined.");
  const std::string first = Run("prepareregistervalidator", {w_.address, Upper(PubHex(w_))});
  const std::string second = Run("prepareregistervalidator", {w_.address, PubHex(w_)});
  // The key is lowercased before the transaction is built, so both letter cases give identical
  // unsigned text.
  EXPECT_EQ(first, second);
  EXPECT_EQ(Field(first, "fee"), "100000");
  // Change is the 5-coin input, 500,000,000 units, minus the 100,000 fee: 499,900,000.
  EXPECT_EQ(Field(first, "change"), "499900000");
  const std::string text = "MURN_VALIDATOR|REGISTER|" + PubHex(w_);
  // The marker text and the lowercase key are carried in the transaction as hex bytes.
  EXPECT_NE(TextField(first, "unsigned_tx_hex").find(BytesToHex(Bytes(text.begin(), text.end()))), std::string::npos);
  // Prepare only returns unsigned text; the one pooled id is still v_'s registration.
  EXPECT_EQ(Ids().size(), 1u);
  // Without a staking ledger there is no stake test.
  rpc_.staking_ = nullptr;
  const RealKeyPair u = kit::TestKey(92, false);
  Fund(u, {kCoin});
  // Key u has no stake at all, yet preparation goes through and spends its whole 1-coin input.
  EXPECT_EQ(Field(Run("prepareregistervalidator", {u.address, PubHex(u)}), "total_input"), "100000000");
}

TEST_F(ValidatorMethodsTest, EndorsementsHistoryAndThePaidMark) {
  Fund(v_, {5 * kCoin});
  PutStake(v_.address, 20 * kCoin, 1, 20'000);
  PutValidator(v_);
  // One coin in the endorsement pool is the amount the history later splits between the records.
  PayScript(AddressToScript(ENDORSEMENT_POOL_ADDRESS), kCoin);
  // Mines up to tip 100 so that heights 98 and 99 exist.
  h().MineBlocks(100 - chain().TipHeight());
  // Endorse blocks 98 and 99 and mine each.
  for (const char* height : {"98", "99"}) {
    const std::string e = Run("endorseblock", {v_.address, KeyHex(v_), height});
    ASSERT_EQ(Field(e, "status"), R"("endorsed")") << e;
    MinePool();
  }
  // Each MinePool adds one block: 100 plus two makes 102.
  const uint64_t tip = chain().TipHeight();  // 102
  EXPECT_EQ(Run("getblockendorsements", {"99"}),
            R"({"height":99,"endorsements":[{"pubkey":")" + PubHex(v_) + R"(","address":")" + v_.address +
                R"(","reward_paid":false}],"count":1})");
  // Surrounding spaces are trimmed from the height.
  EXPECT_EQ(Run("getblockendorsements", {" 99 "}), Run("getblockendorsements", {"99"}));
  // A sign or trailing letters make the height text invalid rather than being cut off.
  EXPECT_EQ(Run("getblockendorsements", {" +99abc"}), "-32602 Invalid height");
  // A height above the tip is not refused here; it just has no endorsements.
  EXPECT_EQ(Run("getblockendorsements", {"5000"}), R"({"height":5000,"endorsements":[],"count":0})");
  EXPECT_EQ(Run("getblockendorsements", {"-1"}), "-32602 Invalid height");
  EXPECT_EQ(Run("endorseblock", {v_.address, KeyHex(v_), "99"}), R"({"status":"already_endorsed","height":99})");

  // One coin over the window's two records: half a coin each.
  const std::string history = Run("getvalidatorhistory", {v_.address});
  // Records are listed newest height first, and each gets 0.5 coin while unpaid.
  EXPECT_EQ(history, R"({"total":2,"total_filtered":2,"page":1,"per_page":20,"total_pages":1,"filter":"all",)"
                     R"("total_rewards_murn":1.00000000,"paid_rewards_murn":0.00000000,)"
                     R"("pending_rewards_murn":1.00000000,"paid_count":0,"pending_count":2,)"
                     R"("reward_per_endorsement_est":0.50000000,"endorsements":[)"
                     R"({"height":99,"reward_murn":0.50000000,"reward_paid":false},)"
                     R"({"height":98,"reward_murn":0.50000000,"reward_paid":false}]})");
  // Paging numbers clamped; texts that are not numbers refused.
  const struct {
    // Parameters passed to getvalidatorhistory, then the page, per_page and filter the answer
    // should echo, and how many records it should show.
    std::vector<std::string> params;
    const char* page;
    const char* per_page;
    const char* filter;
    size_t shown;
  } pages[] = {
      {{v_.address, "0"}, "1", "20", R"("all")", 2},
      {{v_.address, "2", "0"}, "2", "1", R"("all")", 1},
      {{v_.address, "1", "100000"}, "1", "500", R"("all")", 2},
      {{v_.address, "1", "99999999999"}, "1", "500", R"("all")", 2},
      {{v_.address, "1", "20", "PAID"}, "1", "20", R"("all")", 2},
      {{v_.address, "1", "1", "pending"}, "1", "1", R"("pending")", 1},
      {{v_.address, "2147483647", "500", "paid"}, "2147483647", "500", R"("paid")", 0},
  };
  // Page 0 becomes 1, per_page 0 becomes 1 and anything over 500 becomes 500; a filter other than
  // the exact lowercase words falls back to "all", so "PAID" gives all.
  for (const auto& p : pages) {
    const std::string a = Run("getvalidatorhistory", p.params);
    EXPECT_EQ(Field(a, "page"), p.page) << a;
    EXPECT_EQ(Field(a, "per_page"), p.per_page) << a;
    EXPECT_EQ(Field(a, "filter"), p.filter) << a;
    const std::string list = Field(a, "endorsements");
    // Each record is one JSON object, so counting opening braces counts the records shown.
    EXPECT_EQ(static_cast<size_t>(std::count(list.begin(), list.end(), '{')), p.shown) << a;
  }
  // With one record per page the two records fill two pages.
  EXPECT_EQ(Field(Run("getvalidatorhistory", {v_.address, "1", "1"}), "total_pages"), "2");
  EXPECT_EQ(Run("getvalidatorhistory", {v_.address, "x"}), "-32602 Invalid page");
  EXPECT_EQ(Run("getvalidatorhistory", {v_.address, "-3"}), "-32602 Invalid page");
  // One past 2147483647, which the table above accepts, is refused rather than clamped.
  EXPECT_EQ(Run("getvalidatorhistory", {v_.address, "2147483648"}), "-32602 Invalid page");
  EXPECT_EQ(Run("getvalidatorhistory", {v_.address, "1", "20x"}), "-32602 Invalid per_page");
  // An address with no records still gets the 0.50 estimate, while its totals and counts are zero.
  EXPECT_EQ(Run("getvalidatorhistory", {w_.address}),
            R"({"total":0,"total_filtered":0,"page":1,"per_page":20,"total_pages":1,"filter":"all",)"
            R"("total_rewards_murn":0.00000000,"paid_rewards_murn":0.00000000,"pending_rewards_murn":0.00000000,)"
            R"("paid_count":0,"pending_count":0,"reward_per_endorsement_est":0.50000000,"endorsements":[]})");

  // A mark far past the tip stops at the blocks applied; the hook stores it.
  std::vector<uint64_t> stored;
  // The hook reads the registry while it runs, so what it stores shows the mark was already set
  // before it was called.
  rpc_.on_rewards_paid_ = [&](uint64_t) {
    stored.push_back(registry_.GetPaidThroughHeight());
    return true;
  };
  // Asked for 1,000 blocks past the tip, the mark stops at tip 102.
  EXPECT_EQ(Run("markvalidatorrewardspaid", {std::to_string(tip + 1'000)}),
            R"({"marked":true,"through_height":)" + std::to_string(tip) + "}");
  EXPECT_EQ(stored, std::vector<uint64_t>{tip});
  const std::string paid = Run("getvalidatorhistory", {v_.address});
  EXPECT_EQ(Field(paid, "paid_count"), "2");
  EXPECT_EQ(Field(paid, "pending_count"), "0");
  EXPECT_EQ(paid.find(R"("reward_paid":false)"), std::string::npos);
  // Without the registry the mark answers with the number 0 rather than a boolean, whatever its
  // parameter.
  rpc_.validators_ = nullptr;
  EXPECT_EQ(Run("markvalidatorrewardspaid", {"abc"}), R"({"marked":0})");
  // The staking ledger still reports 20 coins, but the system is inactive and the list is empty.
  EXPECT_EQ(Run("getvalidators"), R"({"system_active":false,"unlock_threshold_murn":10.00000000,)"
                                  R"("total_staked_murn":20.00000000,"min_stake_murn":20.00000000,)"
                                  R"("validator_count":0,"validators":[]})");
  EXPECT_EQ(Run("getblockendorsements", {"99"}), R"({"height":99,"endorsements":[],"count":0})");
}

TEST_F(ValidatorMethodsTest, ValidatorWithoutStakeAndWithoutPoolBalance) {
  // Registered at height 7, with no stake put in the ledger.
  PutValidator(v_, 7);
  // Turns off the forced activity, so the system reports inactive while a validator is listed.
  registry_.force_active_ = false;
  EXPECT_EQ(Field(Run("getvalidators"), "validators"),
            R"([{"pubkey":")" + PubHex(v_) + R"(","address":")" + v_.address +
                R"(","registered_height":7,"staked_murn":0.00}])");
  EXPECT_EQ(Field(Run("getvalidators"), "system_active"), "false");
  // Written straight into the registry; no block or pool transaction is behind it.
  ASSERT_TRUE(registry_.AddEndorsement(EndorsementRecord{PubHex(v_), v_.address, "", 0, false}));
  const std::string a = Run("getvalidatorhistory", {v_.address});
  EXPECT_EQ(Field(a, "pending_count"), "1");
  // With no coins in the endorsement pool the estimate and the totals are zero, though one record
  // is pending.
  EXPECT_EQ(Field(a, "reward_per_endorsement_est"), "0.00000000");
  EXPECT_EQ(Field(a, "total_rewards_murn"), "0.00000000");
}

// endorseblock replaces the caller's pooled endorsements in one step.
class EndorseTest : public ValidatorMethodsTest {
 protected:
  // Endorses as v_, adding the given height when there is one; with none the method picks its
  // default block.
  std::string Endorse(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> p = {v_.address, KeyHex(v_)};
    p.insert(p.end(), extra.begin(), extra.end());
    return Run("endorseblock", p);
  }
};

TEST_F(EndorseTest, HeightsOfShortChainsAndTheDefault) {
  // Mining to fund v_ makes the tip 2 or more, which the chain of the next lines is kept below.
  Fund(v_, {kCoin});  // tip 2 or more
  // A chain of tip 0 or 1 has no default block.
  ValidatorRegistry fresh;
  kit::ChainHarness short_chain;
  short_chain.InsertGenesis();
  Mempool pool;
  // A second server on its own short chain and pool, so the main fixture is untouched.
  RpcServer rpc(&short_chain.chain, &pool, nullptr);
  const std::vector<std::string> p = {v_.address, KeyHex(v_)};
  // At tip 0 and at tip 1 there is no default block, so the answer comes before any key or funds
  // matter.
  EXPECT_EQ(rpc.methods_.at("endorseblock")(p), R"({"status":"no_block"})");
  short_chain.MineBlocks(1);
  EXPECT_EQ(rpc.methods_.at("endorseblock")(p), R"({"status":"no_block"})");

  h().MineBlocks(100 - chain().TipHeight());
  const std::string def = Endorse();
  // At tip 100 the default is the block below the tip, 99.
  EXPECT_EQ(def.rfind(R"({"status":"endorsed","height":99,"txid":")", 0), 0u) << def;
  EXPECT_EQ(Endorse({"abc"}), "-32602 Invalid height");
  EXPECT_EQ(Endorse({"98abc"}), "-32602 Invalid height");
  // Height 0 is answered as no block rather than as an invalid height.
  EXPECT_EQ(Endorse({"0"}), R"({"status":"no_block"})");
  EXPECT_EQ(Endorse({"1"}).rfind(R"({"status":"endorsed","height":1,)", 0), 0u);
  // 101 is past tip 100 and gets an error, unlike the empty answer of getblockendorsements.
  EXPECT_EQ(Endorse({"101"}), "-32603 Block height out of range");
  // Each new endorsement replaced the pooled one, so only the last stays in the pool, though each
  // was relayed.
  EXPECT_EQ(Ids().size(), 1u);
  EXPECT_EQ(relayed_.size(), 2u);
}

TEST_F(EndorseTest, ReplacesPooledOnesAndKeepsThemOnRefusal) {
  // One coin means every endorsement spends the same output, so two pooled endorsements would
  // conflict.
  Fund(v_, {kCoin});  // one coin: each endorsement spends it
  PutValidator(v_);
  h().MineBlocks(20 - chain().TipHeight());
  const std::string first = Endorse({"10"});
  ASSERT_EQ(Ids().size(), 1u) << first;
  const std::string first_id = Ids()[0];
  // Same height: the first goes, the second, funded by the same coin, stays.
  // (Signatures are deterministic: the same height and coin make the same
  // transaction again.)
  const std::string second = Endorse({"10"});
  ASSERT_EQ(Ids(), std::vector<std::string>{first_id}) << second;
  EXPECT_EQ(TextField(second, "txid"), first_id);
  // Another height's pooled endorsement goes too.
  const std::string third = Endorse({"11"});
  // The pooled endorsement for height 10 is gone, and only the one for 11 is left.
  ASSERT_EQ(Ids(), std::vector<std::string>{TextField(third, "txid")});

  // A refused admission leaves the pooled one under its id.
  const std::vector<std::string> before = Ids();
  // The fee floor is checked against this clock, so raising it at the same time makes it apply at
  // once.
  pool_.clock_ = [this] { return now_ms_ / 1000; };
  // A floor this high refuses any fee the endorsement can pay.
  pool_.fee_floor_.Raise(UINT64_MAX / 4, now_ms_ / 1000);
  EXPECT_EQ(Endorse({"12"}), "-32603 Mempool rejected endorsement tx: fee_too_low");
  // The pooled endorsement is removed only once its replacement is admitted, so a refusal keeps
  // it.
  EXPECT_EQ(Ids(), before);
  // Back to the default floor, so later endorsements are admitted.
  pool_.fee_floor_ = FeeFloor();

  // Another address's pooled transaction is left alone.
  Fund(w_, {kCoin});
  PutValidator(w_);
  ASSERT_NE(Run("endorseblock", {w_.address, KeyHex(w_), "10"}).find("endorsed"), std::string::npos);
  // Replacement only takes the caller's own pooled endorsements; w_'s sits beside v_'s.
  EXPECT_EQ(Ids().size(), 2u);
  const size_t relayed = relayed_.size();
  MinePool();
  EXPECT_EQ(Endorse({"11"}), R"({"status":"already_endorsed","height":11})");
  EXPECT_EQ(Run("endorseblock", {w_.address, KeyHex(w_), "10"}), R"({"status":"already_endorsed","height":10})");
  // After mining, both blocks are already endorsed, and these answers relay nothing.
  EXPECT_EQ(relayed_.size(), relayed);
}

}  // namespace
}  // namespace murn::rpctest
