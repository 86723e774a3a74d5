/*
 * Checks OnChainTokenLedger, which applies MINT and TRANSFER token ops from signed spends to
 * integer unit balances keyed by token and address. It also tracks each token's supply and keeps a
 * bounded history of applied operations. Amounts arrive as doubles and become 8-decimal units, so
 * the cases check exact unit results, refusals, overflow, burns (transfers to the issuer) and the
 * history's order, limits, JSON and Reset. The fixture's ledger uses the test's own issuer key,
 * and each Feed gives its block a distinct time so records can be told apart.
 */
#include "ledgers/token_ledger.h"

#include <gtest/gtest.h>

#include "ledger_kit.h"

namespace murn {
namespace {

using test::TestKey;

// Encodes one op through EncodeTokenOp, with the built-in WBTC token and an empty memo by default.
std::string Op(const std::string& op, const std::string& from, const std::string& to, double amount,
               const std::string& memo = "", const std::string& token = "WBTC") {
  return EncodeTokenOp(TokenOpData{op, token, from, to, amount, memo});
}

class TokenTest : public ::testing::Test {
 protected:
  void Feed(const std::vector<std::string>& ops, const TestKey& key, uint64_t h = 10) {
    // The counter makes each spend and block time differ; the first Feed gets time 1,700,000,001.
    const uint32_t n = ++salt;
    ledger.ProcessBlock(test::MakeBlock(h, {test::SignedSpend(key, ops, n)}, 1'700'000'000 + n));
  }
  TestKey issuer{1}, alice{2}, bob{3};
  OnChainTokenLedger ledger{issuer.address};
  uint32_t salt = 0;
};

TEST(TokenDefaults, BuiltInToken) {
  // A default-built ledger registers WBTC with OWNER_ADDRESS as issuer; the fixture passes its own
  // issuer instead.
  OnChainTokenLedger l;
  ASSERT_EQ(l.tokens_.count("WBTC"), 1u);
  const auto& t = l.tokens_.at("WBTC");
  EXPECT_EQ(t.name, "Wrapped Bitcoin");
  EXPECT_EQ(t.issuer, OWNER_ADDRESS);
  EXPECT_EQ(t.decimals, 8);
  EXPECT_EQ(t.underlying, "BTC");
  EXPECT_EQ(l.GetSupply("WBTC"), 0.0);
}

TEST_F(TokenTest, ExactUnitsThroughMintAndTransfers) {
  // 0.3 becomes 30,000,000 units, and 0.1 and 0.2 then remove 10,000,000 and 20,000,000, leaving
  // alice at exactly zero with no floating-point remainder.
  Feed({Op("MINT", issuer.address, alice.address, 0.3)}, issuer);
  Feed({Op("TRANSFER", alice.address, bob.address, 0.1)}, alice);
  Feed({Op("TRANSFER", alice.address, bob.address, 0.2)}, alice);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", alice.address), 0u);
  EXPECT_EQ(ledger.GetBalance("WBTC", alice.address), 0.0);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", bob.address), 30'000'000u);
  EXPECT_EQ(ledger.GetSupplyUnits("WBTC"), 30'000'000u);
  EXPECT_DOUBLE_EQ(ledger.GetSupply("WBTC"), 0.3);
  // Each applied op adds one history record.
  EXPECT_EQ(ledger.history_.size(), 3u);
  // One unit more than held: ignored.
  Feed({Op("TRANSFER", bob.address, alice.address, 0.30000001)}, bob);
  // 0.30000001 is 30,000,001 units, one more than bob holds.
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", bob.address), 30'000'000u);
  // Exactly the balance, to oneself, keeps it.
  Feed({Op("TRANSFER", bob.address, bob.address, 0.3)}, bob);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", bob.address), 30'000'000u);
  Feed({Op("TRANSFER", bob.address, alice.address, 0.3)}, bob);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", bob.address), 0u);
  // Of the last three ops only the refused one is missing from history; the self-transfer was
  // recorded.
  EXPECT_EQ(ledger.history_.size(), 5u);
}

TEST_F(TokenTest, RefusedOperations) {
  std::string almost = issuer.address;
  // Changes only the last character, so the text is near the issuer's address without matching it.
  almost.back() = almost.back() == 'a' ? 'b' : 'a';
  // Every op here is refused: a non-issuer, an unknown token, the BURN verb, less than one unit,
  // and 1e15 (1e23 units, past 64 bits). So are a memo with a newline, a recipient holding a NUL
  // or a carriage return, and a transfer from the empty address.
  Feed({Op("MINT", almost, alice.address, 1.0),              // not the issuer
        Op("MINT", issuer.address, alice.address, 1.0, "", "WETH"),  // unknown token
        Op("BURN", issuer.address, alice.address, 1.0),
        Op("MINT", issuer.address, alice.address, 0.000000001),  // zero units
        Op("MINT", issuer.address, alice.address, 1e15),         // too many units
        Op("MINT", issuer.address, alice.address, 1.0, "a\nb"),
        Op("MINT", issuer.address, std::string("x\0y", 3), 1.0),
        Op("MINT", issuer.address, "x\ry", 1.0),
        Op("TRANSFER", "", alice.address, 1.0)},
       issuer);
  // Refused ops leave no history, balance or supply entry behind.
  EXPECT_TRUE(ledger.history_.empty());
  EXPECT_TRUE(ledger.balances_.empty());
  EXPECT_TRUE(ledger.supply_.empty());
  // The issuer's op signed by someone else, or carried by a null input.
  Feed({Op("MINT", issuer.address, alice.address, 1.0)}, alice);
  ledger.ProcessBlock(test::MakeBlock(11, {test::Carrier({Op("MINT", issuer.address, alice.address, 1.0)})}));
  EXPECT_TRUE(ledger.history_.empty());
  // A mint to any text, the empty text included, applies.
  Feed({Op("MINT", issuer.address, "", 1.0)}, issuer);
  // The empty address is credited 100,000,000 units here, though a TRANSFER from it was refused
  // above.
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", ""), 100'000'000u);
}

TEST_F(TokenTest, OverflowingCreditIsIgnored) {
  const double big = 92233720368.0;  // 9.2e18 units, half of u64
  // Each mint is 9,223,372,036,800,000,000 units, and two reach 18,446,744,073,600,000,000, just
  // under the 64-bit maximum.
  Feed({Op("MINT", issuer.address, alice.address, big)}, issuer);
  Feed({Op("MINT", issuer.address, alice.address, big)}, issuer);
  ASSERT_EQ(ledger.GetBalanceUnits("WBTC", alice.address), 18'446'744'073'600'000'000u);
  Feed({Op("MINT", issuer.address, alice.address, 2.0)}, issuer);  // 109,551,615 units of room left
  // 2.0 is 200,000,000 units, more than the room left, so the mint is skipped whole rather than
  // clamped, and balance, supply and history all stay put.
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", alice.address), 18'446'744'073'600'000'000u);
  EXPECT_EQ(ledger.GetSupplyUnits("WBTC"), 18'446'744'073'600'000'000u);
  EXPECT_EQ(ledger.history_.size(), 2u);
}

TEST_F(TokenTest, BurnLowersSupplyAndCreditsIssuer) {
  Feed({Op("MINT", issuer.address, alice.address, 2.0)}, issuer);
  // A transfer to the issuer is a burn: supply falls to 200,000,000 − 50,000,000 = 150,000,000
  // while the issuer's balance still rises by the amount.
  Feed({Op("TRANSFER", alice.address, issuer.address, 0.5)}, alice);
  EXPECT_EQ(ledger.GetSupplyUnits("WBTC"), 150'000'000u);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", issuer.address), 50'000'000u);
  ASSERT_EQ(ledger.history_.size(), 2u);
  EXPECT_TRUE(ledger.history_.back().is_burn);
  EXPECT_FALSE(ledger.history_.back().is_mint);
  EXPECT_TRUE(ledger.history_.front().is_mint);
  // The issuer burns its own balance: the supply stops at 0.
  Feed({Op("TRANSFER", alice.address, issuer.address, 1.5)}, alice);
  EXPECT_EQ(ledger.GetSupplyUnits("WBTC"), 0u);
  // The issuer holds 200,000,000 units with supply already 0. Sending them to itself leaves supply
  // at 0 instead of wrapping below it, and leaves the balance unchanged.
  Feed({Op("TRANSFER", issuer.address, issuer.address, 2.0)}, issuer);
  EXPECT_EQ(ledger.GetSupplyUnits("WBTC"), 0u);
  EXPECT_EQ(ledger.GetBalanceUnits("WBTC", issuer.address), 200'000'000u);
}

TEST_F(TokenTest, HistoryWindowsAndJson) {
  Feed({Op("MINT", issuer.address, alice.address, 1.0, "say \"hi\"\\\x01")}, issuer, 42);
  const TokenTransferRecord r = ledger.GetAllHistory(1).at(0);
  EXPECT_EQ(r.block, 42u);
  EXPECT_EQ(r.time, 1'700'000'001u);  // the block's time
  const std::string txid = r.txid;
  // The txid is 64 characters, the hex of a 32-byte hash.
  EXPECT_EQ(txid.size(), 64u);
  EXPECT_EQ(ledger.TransferToJSON(r),
            "{\"txid\":\"" + txid + "\",\"token\":\"WBTC\",\"from\":\"" + issuer.address + "\",\"to\":\"" +
                alice.address +
                "\",\"amount\":1.00000000,\"block\":42,\"time\":1700000001,\"memo\":\"say \\\"hi\\\"\\\\\\u0001\","
                "\"is_mint\":true,\"is_burn\":false}");

  Feed({Op("TRANSFER", alice.address, bob.address, 0.25, "2")}, alice);
  Feed({Op("TRANSFER", alice.address, bob.address, 0.25, "3")}, alice);
  // Results come newest first, and a limit of 0 still returns the newest record.
  EXPECT_EQ(ledger.GetHistory(alice.address, 0).size(), 1u);
  EXPECT_EQ(ledger.GetHistory(alice.address, 0)[0].memo, "3");
  EXPECT_EQ(ledger.GetHistory(alice.address, 2).size(), 2u);
  EXPECT_EQ(ledger.GetHistory(alice.address, 10).size(), 3u);
  EXPECT_EQ(ledger.GetHistory(bob.address, 10).size(), 2u);
  // An address with no records gets an empty history.
  EXPECT_TRUE(ledger.GetHistory("nobody", 10).empty());
  // GetAllHistory returns nothing for limits of 0 or below, unlike GetHistory.
  EXPECT_TRUE(ledger.GetAllHistory(0).empty());
  EXPECT_TRUE(ledger.GetAllHistory(-1).empty());
  // Newest first, the two newest memos are "3" then "2".
  EXPECT_EQ(ledger.GetAllHistory(2)[1].memo, "2");

  // Reset drops balances and history but keeps the token table with WBTC in it.
  ledger.Reset();
  EXPECT_TRUE(ledger.history_.empty());
  EXPECT_EQ(ledger.GetBalance("WBTC", bob.address), 0.0);
  EXPECT_EQ(ledger.tokens_.size(), 1u);
}

TEST_F(TokenTest, HistoryKeepsTheNewest2000) {
  Transaction tx = test::SignedSpend(issuer, {}, 77);
  {
    // ApplyTokenOp is called directly, with the ledger's mutex held by the test.
    std::lock_guard<std::mutex> lock(ledger.mutex_);
    for (int i = 0; i < 2001; ++i)
      ledger.ApplyTokenOp(TokenOpData{"MINT", "WBTC", issuer.address, alice.address, 0.00000001, std::to_string(i)},
                          tx, static_cast<uint64_t>(i), 0);
  }
  // After 2,001 mints the oldest record, memo "0", is dropped, so the history holds "1" through
  // "2000".
  ASSERT_EQ(ledger.history_.size(), 2000u);
  EXPECT_EQ(ledger.history_.front().memo, "1");
  EXPECT_EQ(ledger.history_.back().memo, "2000");
  // A limit above the cap returns all 2,000.
  EXPECT_EQ(ledger.GetAllHistory(5000).size(), 2000u);
  // Balances are not trimmed with history: all 2,001 one-unit mints count, under the key "WBTC:"
  // plus the address.
  EXPECT_EQ(ledger.balances_.at("WBTC:" + alice.address), 2001u);
}

}  // namespace
}  // namespace murn
