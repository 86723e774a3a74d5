// Prepared payments signed by a signer outside the node (Python on stock
// primitives, recomputing every digest) and submitted as raw transactions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside_signer_kit.h"
#include "payment_rpc_fixture.h"
#include "rpc/rpc_operation_tx.h"

namespace murn::rpctest {
namespace {

// Skips before PaymentRpcFixture::SetUp when python3 with cryptography is missing.
class OutsideSignerTest : public PaymentRpcFixture {
 protected:
  void SetUp() override {
    if (!OutsideSignerAvailable()) GTEST_SKIP() << "no python3 with cryptography";
    PaymentRpcFixture::SetUp();
  }

  // The prepared text goes through a file inside this test's scratch directory.
  std::string Sign(const std::string& prepared, const std::string& key_hex, bool high_s = false) {
    return SignOutside(prepared, key_hex, scratch_ / "prepared.json", high_s);
  }
  static std::string Hex(const std::string& signed_line) { return SignedHex(signed_line); }
  static std::string Id(const std::string& signed_line) { return SignedId(signed_line); }

  const RealKeyPair payer_ = kit::TestKey(80, false);
  const RealKeyPair payee_ = kit::TestKey(81, false);
  kit::ScratchDir scratch_{"murn-signer"};
};

TEST_F(OutsideSignerTest, PreparedPaymentSignedOutsideIsPooledUnderTheSignersId) {
  // Paying 6 coins needs both the 5-coin and the 3-coin outputs, so the prepared answer lists
  // inputs 0 and 1.
  Fund(payer_, {5 * kCoin, 3 * kCoin});
  // Two inputs, so each digest must be the one of its own input.
  const std::string prepared = Result("preparerawtransaction", {payer_.address, payee_.address, "6"});
  ASSERT_NE(prepared.find(R"("index":1)"), std::string::npos) << prepared;

  const std::string high = Sign(prepared, KeyHex(payer_), true);
  ASSERT_FALSE(high.empty());
  // A high-S signature is refused as invalid, and nothing reaches the pool.
  EXPECT_EQ(Call("sendrawtransaction", Q(Hex(high))), Err(-32602, "Rejected: invalid"));
  EXPECT_TRUE(PooledIds().empty());

  const std::string low = Sign(prepared, KeyHex(payer_));
  ASSERT_FALSE(low.empty());
  // The low-S form is accepted under the signer's txid and relayed once. Sending it again is
  // refused as a duplicate.
  EXPECT_EQ(Call("sendrawtransaction", Q(Hex(low))), Ok(Q(Id(low))));
  EXPECT_EQ(PooledIds(), std::vector<std::string>{Id(low)});
  ASSERT_EQ(relayed_.size(), 1u);
  EXPECT_EQ(Call("sendrawtransaction", Q(Hex(low))), Err(-32602, "Rejected: duplicate"));

  // Mined, the payment moves the coins.
  MinePool();
  EXPECT_EQ(Result("getbalance", {payee_.address}),
            R"({"balance_murn":6.00000000,"staked_murn":0.00000000,"spendable_murn":6.00000000})");
  // 8 coins, less 6 paid, less a 0.001 fee, leaves 1.999.
  EXPECT_EQ(Result("getbalance", {payer_.address}),
            R"({"balance_murn":1.99900000,"staked_murn":0.00000000,"spendable_murn":1.99900000})");
}

TEST_F(OutsideSignerTest, SignerRefusesADigestThatIsNotTheTransactions) {
  Fund(payer_, {kCoin});
  std::string prepared = Result("preparerawtransaction", {payer_.address, payee_.address, "0.5"});
  // 15 is the length of "sighash_hex":" including its quotes and colon. `at` is the first digit of
  // the first digest.
  const size_t at = prepared.find("\"sighash_hex\":\"") + 15;
  // The digit becomes 0 or 1, whichever it is not, so the digest no longer matches the transaction
  // and the signer returns "".
  prepared[at] = prepared[at] == '0' ? '1' : '0';
  EXPECT_EQ(Sign(prepared, KeyHex(payer_)), "");
}

TEST_F(OutsideSignerTest, PaymentWithoutFeeIsRefused) {
  Fund(payer_, {kCoin});
  const UTXO coin = chain().GetUTXOsForScript(payer_.GetP2PKHScript())[0];
  Transaction tx;
  tx.inputs.push_back(TxInput{coin.txid, coin.vout, {}, 0xFFFFFFFF});
  // The one output pays the whole coin, so there is no fee.
  tx.outputs.push_back(kit::PayTo(payee_, coin.value));
  const std::string prepared =
      JsonBuilder::Object(PreparedTxJSON(tx, coin.value, coin.value, 0, 0, payer_.GetP2PKHScript()));
  const std::string signed_line = Sign(prepared, KeyHex(payer_));
  ASSERT_FALSE(signed_line.empty());
  // The signer signs it, but the node refuses it for its fee, so nothing is pooled or relayed.
  EXPECT_EQ(Call("sendrawtransaction", Q(Hex(signed_line))), Err(-32602, "Rejected: fee too low"));
  EXPECT_TRUE(PooledIds().empty());
  EXPECT_TRUE(relayed_.empty());
}

}  // namespace
}  // namespace murn::rpctest
