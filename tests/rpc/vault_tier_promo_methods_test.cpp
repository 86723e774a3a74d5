// The vault, tier and promotion methods over wired ledgers, their answers
// before the ledgers are wired, and the promotion executor that governance
// runs when a promotion proposal passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/chain_test_access.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "ledger_rpc_fixture.h"

namespace murn::testkit {
namespace {

// Tests the vault, tier and promotion RPC methods, first on a server with no ledgers wired, where
// each has a fixed answer, then through fixtures that wire a vault ledger, tier and promotion
// engines and governance. Calls go through Invoke, Call or Result, and Observable snapshots state
// so a refused activation can be shown to change nothing. Activation is checked for its cost, its
// start after the tip and its cooldown. PromoExecutorTest sets up two endorsing validators, so two
// yes votes pass a proposal, and the executor that governance runs for a passed promotion is
// checked against the chain's vault balance.
constexpr uint64_t kCoin = 100'000'000;

TEST(VaultTierPromoUnwired, EachMethodHasItsFixedAnswer) {
  kit::ChainHarness h;
  h.InsertGenesis();
  // Neither the pool nor the third argument is given, so every ledger the methods use is missing.
  RpcServer rpc(&h.chain, nullptr, nullptr);
  const Outcome usage{-32602, "Usage: activatepromo NAME DURATION_BLOCKS MULTIPLIER ADDRESS"};
  const struct {
    const char* method;
    std::vector<std::string> params;
    Outcome want;
  } rows[] = {
      {"getvault", {}, {0, R"({"balance_murn":0})"}},
      {"getalltiers", {}, {0, "[]"}},
      {"gettierinfo", {}, {0, "{}"}},
      {"gettierinfo", {"MAddr"}, {0, "{}"}},
      {"gettierstatus", {"MAddr"}, {0, R"({"error":"address required"})"}},
      {"getpromoinfo", {}, {0, "{}"}},
      {"getpromos", {}, {0, R"({"current_multiplier":1.0,"promos":[]})"}},
      {"activatepromo", {"p", "10", "1.5", "X"}, usage},
  };
  // Without ledgers each method answers with success and a fixed text; only activatepromo returns
  // an error, the usage text, even for well-formed parameters.
  for (const auto& r : rows) EXPECT_EQ(Invoke(rpc, r.method, r.params), r.want) << r.method;

  // One ledger of the two is not enough for activatepromo.
  PromoEngine promos;
  // Only the promotion engine is wired; activatepromo still needs the other ledger.
  rpc.promos_ = &promos;
  EXPECT_EQ(Invoke(rpc, "activatepromo", {"p", "10", "1.5", "X"}), usage);
  EXPECT_TRUE(promos.promos_.empty());
  // Nothing to install into without a governance engine.
  rpc.WireGovernancePromo();
}

TEST(VaultInfo, CountdownsFollowTheTip) {
  Blockchain chain;
  RpcServer rpc(&chain, nullptr, nullptr);
  // At 288, an exact multiple of 144, the distribution countdown is a full 144; 288 mod 100 is 88,
  // so the vault block is 12 away.
  ChainTestAccess(chain).SetTipHeight(288);
  EXPECT_EQ(Invoke(rpc, "getvaultinfo", {}).text,
            std::string(R"({"vault_address":")") + VAULT_ADDRESS +
                R"(","balance_murn":0.00000000,"balance_units":0,"fees_collected_murn":0.00000000,)"
                R"("fees_collected_units":0,"next_distribution_blocks":144,"next_vault_block_in":12,)"
                R"("distribution_interval":144,"vault_block_interval":100})");
  ChainTestAccess(chain).SetTipHeight(300);
  const std::string at300 = Invoke(rpc, "getvaultinfo", {}).text;
  // At 300: 300 mod 144 is 12, so 132 blocks are left, and 300 is a multiple of 100, so a full
  // 100.
  EXPECT_NE(at300.find(R"("next_distribution_blocks":132,"next_vault_block_in":100,)"), std::string::npos) << at300;
}

class VaultTierPromoTest : public LedgerRpcTest {};

// Two endorsing validators, so two yes votes pass a promotion, and a vault
// ledger that can pay for it.
class PromoExecutorTest : public LedgerRpcTest {
 protected:
  void SetUp() override {
    LedgerRpcTest::SetUp();
    AddValidator(a_);
    AddValidator(b_);
    SetEndorsers(2, {a_, b_});
    // 100 coins in the vault ledger, so filing a promotion proposal passes the ledger's check.
    vault_.Deposit(100 * kCoin, "fees");
  }
  Signer a_ = KitSigner(1), b_ = KitSigner(2);
};

TEST_F(VaultTierPromoTest, VaultInfoReadsTheChainAndTheLedgerReadsItsBooks) {
  AddVaultCoins(2'099'999'999'999'999);  // at the supply cap: 16 digits, exact
  // 2,000,000,001 units of fees print as 20.00000001, with no rounding.
  ChainTestAccess(chain()).SetFeeTotal(2'000'000'001);
  const std::string info = Result("getvaultinfo");
  EXPECT_NE(info.find(R"("balance_murn":20999999.99999999,"balance_units":2099999999999999,)"
                      R"("fees_collected_murn":20.00000001,"fees_collected_units":2000000001,)"),
            std::string::npos)
      << info;

  vault_.Deposit(10 * kCoin, "fees");
  // getvault answers with the ledger's own JSON rather than the chain's balance read by
  // getvaultinfo.
  EXPECT_EQ(Result("getvault"), vault_.ToJSON());
}

TEST_F(VaultTierPromoTest, TierInfoAndStatusDifferOnlyInTheStake) {
  h_.MineBlocks(3);
  const std::string address = PubKeyToAddress(h_.miner.pubkey, false);
  SetStake(address, 25 * kCoin);
  // gettierinfo does not read the staking ledger, so it shows 0 where gettierstatus shows the 25
  // staked coins.
  const std::string info = Result("gettierinfo", {address});
  const std::string status = Result("gettierstatus", {address});
  EXPECT_NE(info.find(R"("blocks_mined":3,"staked_murn":0.00000000,)"), std::string::npos) << info;
  EXPECT_NE(status.find(R"("blocks_mined":3,"staked_murn":25.00000000,)"), std::string::npos) << status;
  std::string patched = info;
  // Swapping the single stake figure makes the two answers equal, so the stake is their only
  // difference.
  patched.replace(patched.find("0.00000000"), 10, "25.00000000");
  EXPECT_EQ(patched, status);

  EXPECT_EQ(Result("gettierstatus"), R"({"error":"address required"})");
  // Without an address, gettierinfo returns the whole tier table, the same as getalltiers.
  EXPECT_EQ(Result("gettierinfo"), tiers_.GetAllTiersJSON());
  EXPECT_EQ(Result("getalltiers"), tiers_.GetAllTiersJSON());
  // An address that does not decode has no mining record.
  EXPECT_NE(Result("gettierstatus", {"nonsense"}).find(R"("blocks_mined":0,)"), std::string::npos);
}

TEST_F(VaultTierPromoTest, RefusedActivationsChangeNothing) {
  vault_.Deposit(10 * kCoin, "fees");
  const std::string before = Observable();
  // A name of 1 MiB, far over the 64-character limit, is refused by the same name check.
  const std::string huge(1 << 20, 'a');
  const struct {
    std::vector<std::string> params;
    Outcome want;
  } rows[] = {
      {{}, {-32602, "Usage: activatepromo NAME DURATION_BLOCKS MULTIPLIER ADDRESS"}},
      {{"p", "10", "1.5"}, {-32602, "Usage: activatepromo NAME DURATION_BLOCKS MULTIPLIER ADDRESS"}},
      {{"", "10", "1.5", "X"}, {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {{std::string(65, 'a'), "10", "1.5", "X"}, {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {{"a b", "10", "1.5", "X"}, {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {{huge, "10", "1.5", "X"}, {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {{"p", "0", "1.5", "X"}, {-32602, "Duration must be > 0"}},
      {{"p", "abc", "1.5", "X"}, {-32602, "stoull"}},
      {{"p", "99999999999999999999", "1.5", "X"}, {-32603, "stoull"}},
      {{"p", "10", "1", "X"}, {-32602, "Multiplier must be a finite number > 1.0"}},
      {{"p", "10", "1.0", "X"}, {-32602, "Multiplier must be a finite number > 1.0"}},
      {{"p", "10", "nan", "X"}, {-32602, "stod"}},
      {{"p", "10", "inf", "X"}, {-32602, "stod"}},
      {{"p", "10", "abc", "X"}, {-32602, "stod"}},
      {{"p", "10", "1e999", "X"}, {-32603, "stod"}},
      {{"p", "100", "1.5", "X"},
       {-32603, "promo cost (9512937500 mrn) exceeds 12.000000% of vault (120000000 mrn max)"}},
      {{"p", "10", "2.5", "X"}, {-32603, "multiplier must be 1.0\xE2\x80\x93" "2.000000"}},
      {{"p", "1441", "1.5", "X"}, {-32603, "duration must be 1\xE2\x80\x93" "1440 blocks (max 1 day)"}},
  };
  // The exception's own text is passed through: an unparsable number gets -32602 and an
  // out-of-range one -32603, as with "abc" and twenty nines.
  for (const auto& r : rows) {
    EXPECT_EQ(Call("activatepromo", r.params), r.want) << (r.params.empty() ? "" : r.params[0].substr(0, 8));
    // Each row is checked against the snapshot, so no refusal leaves anything changed.
    EXPECT_EQ(Observable(), before);
  }
  // Below the minimum only once the free balance is.
  ASSERT_TRUE(vault_.Distribute(6 * kCoin, "x", ""));
  EXPECT_EQ(Call("activatepromo", {"p", "1", "1.5", "X"}),
            (Outcome{-32603, "vault balance below minimum (5 MURN required)"}));
  EXPECT_TRUE(promos_.promos_.empty());
}

TEST_F(VaultTierPromoTest, ActivationPaysFromTheLedgerAndStartsAfterTheTip) {
  h_.MineBlocks(2);
  vault_.Deposit(10'000 * kCoin, "fees");
  // JSON numbers act as their text.
  EXPECT_EQ(rpc_.Handle(Request("activatepromo", R"("harvest", 100, 1.5, "MAddr")")),
            JsonBuilder::RpcResponse("1", R"("Promo activated. Vault cost: 95.129375 MURN")"));
  EXPECT_EQ(vault_.total_distributed_, 9'512'937'500u);
  ASSERT_EQ(promos_.promos_.size(), 1u);
  // The start is one past tip 2, and the end is the start plus the 100-block duration.
  EXPECT_EQ(promos_.promos_[0].start_height, 3u);
  EXPECT_EQ(promos_.promos_[0].end_height, 103u);
  EXPECT_EQ(promos_.promos_[0].activated_by, "rpc");  // not the caller's parameter 3
  EXPECT_EQ(Result("getvault").find(R"("total_distributed_murn":95.12937500,)") != std::string::npos, true);
  EXPECT_EQ(Result("getpromos"), promos_.ToJSON(2));
  // blocks_left is counted from tip 2: 103 minus 2 is 101.
  EXPECT_EQ(Result("getpromoinfo").rfind(R"({"current_multiplier":1.0000,"promos":[{"id":1,"name":"harvest",)"
                                         R"("start":3,"end":103,"multiplier":1.5000,"active":true,)"
                                         R"("blocks_left":101}]})",
                                         0),
            0u);

  const std::string before = Observable();
  EXPECT_EQ(Call("activatepromo", {"again", "10", "1.5", "X"}),
            (Outcome{-32603, "cooldown \xE2\x80\x94 must wait 43200 blocks after previous promo (id=1)"}));
  EXPECT_EQ(Observable(), before);
}

TEST_F(VaultTierPromoTest, TheFreeBalanceIsPassedInExactUnits) {
  // 500,000,050 through a double of coins comes back as 500,000,049, whose
  // 12 % cap (60,000,005) is one unit below this promotion's cost.
  vault_.Deposit(500'000'050, "fees");
  const Outcome o = Call("activatepromo", {"edge", "6", "1.052560008133", "X"});
  // Passed in exact units, 12 % of 500,000,050 allows 60,000,006, so this cost of 60,000,006 is
  // paid in full.
  EXPECT_EQ(o, (Outcome{0, R"("Promo activated. Vault cost: 0.600000 MURN")"}));
  EXPECT_EQ(vault_.total_distributed_, 60'000'006u);
}

TEST_F(PromoExecutorTest, PaysFromTheChainBalanceOrStartsNothing) {
  const Signer& a = a_;
  const Signer& b = b_;

  // Filed while the vault could pay, passed when the chain balance is below
  // five coins: the proposal is executed and no promotion starts.
  const std::string poor = gov_.SubmitPromoProposal(a.address(), "", "poor", 10, 1.1, 20 * kCoin, 0, true);
  // The chain's vault balance is set to 4 coins, under the 5-coin minimum, while the ledger still
  // holds its 100.
  AddVaultCoins(4 * kCoin);
  ASSERT_EQ(gov_.Vote(a.address(), "", std::stoull(poor), VoteChoice::Yes, true), "ok");
  ASSERT_EQ(gov_.Vote(b.address(), "", std::stoull(poor), VoteChoice::Yes, true), "ok");
  const std::string listed = Result("getproposals");
  EXPECT_NE(listed.find(R"("status":"passed")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("promo_executed":true)"), std::string::npos) << listed;
  // The proposal counts as executed, yet no promotion started and the ledger paid nothing.
  EXPECT_TRUE(promos_.promos_.empty());
  EXPECT_EQ(vault_.total_distributed_, 0u);
}

TEST_F(PromoExecutorTest, StartsAPassedPromotionAtTheNextBlock) {
  const Signer& a = a_;
  const Signer& b = b_;
  // 20 coins on the chain's vault balance, over the minimum the executor checks.
  AddVaultCoins(20 * kCoin);
  h_.MineBlocks(4);
  const std::string id = gov_.SubmitPromoProposal(a.address(), "", "p1", 10, 1.1, 20 * kCoin, 4, true);
  // Another install replaces the executor; it still runs once.
  rpc_.WireGovernancePromo();
  ASSERT_EQ(gov_.Vote(a.address(), "", std::stoull(id), VoteChoice::Yes, true), "ok");
  ASSERT_EQ(gov_.Vote(b.address(), "", std::stoull(id), VoteChoice::Yes, true), "ok");
  ASSERT_EQ(promos_.promos_.size(), 1u);
  // Four mined blocks put the tip at 4; the promotion starts at 5 and runs 10 blocks, to 15.
  EXPECT_EQ(promos_.promos_[0].start_height, 5u);
  EXPECT_EQ(promos_.promos_[0].end_height, 15u);
  // The proposer is recorded, not "rpc" as with activatepromo.
  EXPECT_EQ(promos_.promos_[0].activated_by, a.address());
  // Ten blocks at 1.1 cost 190,258,750 units, paid from the vault ledger.
  EXPECT_EQ(vault_.total_distributed_, 190'258'750u);
  ASSERT_FALSE(vault_.log_.empty());
  EXPECT_EQ(vault_.log_.back().description, "promo: p1 \u2192 " + a.address());
}

}  // namespace
}  // namespace murn::testkit
