// Balances, unspent outputs and payments: exact answers on a kit chain with
// a real pool and staking ledger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "core/sighash.h"
#include "payment_rpc_fixture.h"
#include "rpc/rpc_operation_tx.h"

namespace murn::rpctest {
namespace {

using rpc_kit::Field;
using rpc_kit::TextField;

class PaymentMethodsTest : public PaymentRpcFixture {
 protected:
  // The unsigned payment of a prepared answer.
  static Transaction Unsigned(const std::string& prepared) {
    // Deserialize returns the number of bytes it consumed. Requiring the whole decoded length
    // rejects trailing bytes. A missing or bad hex field leaves tx default-constructed once the
    // expectation has recorded the failure.
    Transaction tx;
    const auto raw = TryParseHex(TextField(prepared, "unsigned_tx_hex"));
    EXPECT_TRUE(raw);
    if (raw) {
      EXPECT_EQ(Transaction::Deserialize(*raw, 0, tx), raw->size());
    }
    return tx;
  }
  // Calls createtransaction with from, to, amount and the payer's key hex, and appends any fee
  // text as a fifth parameter. Only the answer text is returned, so a refusal compares equal to
  // its bare message.
  std::string Pay(const std::string& amount, const std::vector<std::string>& fee = {}) {
    std::vector<std::string> p{payer_.address, payee_.address, amount, KeyHex(payer_)};
    p.insert(p.end(), fee.begin(), fee.end());
    return Invoke("createtransaction", p).text;
  }
  // Passes the same parameters without a key, so preparerawtransaction builds the payment but does
  // not sign it. The whole Outcome is kept so that code and text can be checked together.
  Outcome Prepare(const std::string& amount, const std::vector<std::string>& fee = {}) {
    std::vector<std::string> p{payer_.address, payee_.address, amount};
    p.insert(p.end(), fee.begin(), fee.end());
    return Invoke("preparerawtransaction", p);
  }
  Transaction Pooled(const std::string& txid) {
    // Reads entries_ under the pool's own mutex. at() throws when txid was never pooled, which
    // fails the test rather than returning an empty payment.
    std::lock_guard lock(pool_.mutex_);
    return pool_.entries_.at(txid).tx;
  }

  // Two distinct kit keys: payer funds every payment and payee only receives.
  const RealKeyPair payer_ = kit::TestKey(60, false);
  const RealKeyPair payee_ = kit::TestKey(61, false);
};

TEST_F(PaymentMethodsTest, BalanceSplitsStakedAndSpendable) {
  Fund(payer_, {150 * kCoin});
  // 150 coins held with 100 staked leaves 50 spendable.
  SetStake(payer_.address, 100 * kCoin);
  EXPECT_EQ(Result("getbalance", {payer_.address}),
            R"({"balance_murn":150.00000000,"staked_murn":100.00000000,"spendable_murn":50.00000000})");
  // A stake above the balance clamps spendable to zero instead of going negative.
  SetStake(payer_.address, 200 * kCoin);
  EXPECT_EQ(Result("getbalance", {payer_.address}),
            R"({"balance_murn":150.00000000,"staked_murn":200.00000000,"spendable_murn":0.00000000})");
  // An unknown address answers a bare zero amount, not the three-field object.
  EXPECT_EQ(Result("getbalance", {"xyz"}), "0.00000000");
  EXPECT_EQ(Result("listunspent", {"xyz"}), "[]");
  // Without the ledger nothing is held back.
  rpc_.staking_ = nullptr;
  EXPECT_EQ(Result("getbalance", {payer_.address}),
            R"({"balance_murn":150.00000000,"staked_murn":0.00000000,"spendable_murn":150.00000000})");
}

TEST_F(PaymentMethodsTest, UnspentOutputsLargestFirstWithConfirmationsPooledSpendsListed) {
  // Fund uses two blocks, so starting from height 8 the coin lands at height 10.
  h().MineBlocks(8 - chain().TipHeight());
  Fund(payer_, {kCoin / 2});  // one block for the coins, one for the payment: height 10
  // Growing to 107 lets the second Fund end at 109, the tip.
  h().MineBlocks(107 - chain().TipHeight());
  Fund(payer_, {kCoin * 7 / 10});  // height 109, the tip
  ASSERT_EQ(chain().TipHeight(), 109u);
  const std::vector<UTXO> coins = chain().GetUTXOsForScript(payer_.GetP2PKHScript());
  ASSERT_EQ(coins.size(), 2u);
  ASSERT_EQ(coins[1].height, 10u);
  // The older coin is pooled as spent, yet the listunspent answer below still shows it.
  PoolSpend(payer_, coins[1], payee_, kCoin / 4);

  // Builds the expected JSON for one coin. The value in coins and in units is passed as text, and
  // the confirmations are supplied by the caller.
  auto entry = [](const UTXO& c, const char* value, const char* units, int confirmations) {
    return R"({"txid":")" + HashToHex(c.txid) + R"(","vout":)" + std::to_string(c.vout) + R"(,"value":)" + value +
           R"(,"value_units":)" + units + R"(,"confirmations":)" + std::to_string(confirmations) +
           R"(,"block_height":)" + std::to_string(c.height) + "}";
  };
  // Listed largest first. The 0.7 coin at the tip has 109 - 109 + 1 = 1 confirmation, and the 0.5
  // coin at height 10 has 109 - 10 + 1 = 100.
  EXPECT_EQ(Result("listunspent", {payer_.address}),
            "[" + entry(coins[0], "0.70000000", "70000000", 1) + "," + entry(coins[1], "0.50000000", "50000000", 100) +
                "]");
  // The pooled spend still counts in the balance too.
  EXPECT_EQ(Field(Result("getbalance", {payer_.address}), "balance_murn"), "1.20000000");
}

TEST_F(PaymentMethodsTest, PaymentTakesTheLargestCoinAndReturnsTheChange) {
  Fund(payer_, {5 * kCoin, 3 * kCoin});
  // Of the 5-coin and 3-coin outputs, only the largest is used to pay 4.
  const Outcome prepared = Prepare("4");
  ASSERT_EQ(prepared.code, 0) << prepared.text;
  const Transaction tx = Unsigned(prepared.text);
  ASSERT_EQ(tx.inputs.size(), 1u);
  EXPECT_EQ(chain().GetUTXO(tx.inputs[0].prev_txid, tx.inputs[0].prev_index)->value, 5 * kCoin);
  ASSERT_EQ(tx.outputs.size(), 2u);
  // The payee's output comes first and the change second: 500,000,000 - 400,000,000 - 100,000
  // default fee = 99,900,000.
  EXPECT_EQ(tx.outputs[0], (TxOutput{400'000'000, payee_.GetP2PKHScript()}));
  EXPECT_EQ(tx.outputs[1], (TxOutput{99'900'000, payer_.GetP2PKHScript()}));
  const std::string script = BytesToHex(payer_.GetP2PKHScript());
  // Each input carries the digest a signer must sign, computed over the payer's P2PKH script,
  // along with that script in hex.
  EXPECT_EQ(Field(prepared.text, "inputs"), R"([{"index":0,"sighash_hex":")" +
                                                HashToHex(ComputeSighash(tx, 0, payer_.GetP2PKHScript())) +
                                                R"(","prev_script_hex":")" + script + R"("}])");
  // Cutting from "total_input" to the end pins these four fields, in this order, as the tail of
  // the answer.
  EXPECT_EQ(prepared.text.substr(prepared.text.find(R"("total_input")")),
            R"("total_input":500000000,"total_output":400000000,"fee":100000,"change":99900000})");
  // Preparing neither relays nor pools anything.
  EXPECT_TRUE(relayed_.empty());
  EXPECT_TRUE(PooledIds().empty());

  // The signed form pools and relays the same payment.
  const std::string answer = Pay("4");
  const std::string txid = TextField(answer, "txid");
  EXPECT_EQ(answer, R"({"txid":")" + txid + R"(","from":")" + payer_.address + R"(","to":")" + payee_.address +
                        R"(","amount":4.00000000,"fee":0.00100000,"status":"accepted"})");
  // The pooled signed payment matches the prepared one: the same outputs and the same spent coin.
  const Transaction pooled = Pooled(txid);
  EXPECT_EQ(pooled.outputs, tx.outputs);
  EXPECT_EQ(pooled.inputs[0].prev_txid, tx.inputs[0].prev_txid);
  ASSERT_EQ(relayed_.size(), 1u);
  EXPECT_EQ(HashToHex(relayed_[0].GetTxID()), txid);
  {
    std::lock_guard lock(pool_.mutex_);
    // The pool records the default fee of 100,000 units.
    EXPECT_EQ(pool_.entries_.at(txid).fee, 100'000u);
  }
  // The pooled coin is left aside: the next payment takes the 3-coin one.
  EXPECT_EQ(Unsigned(Prepare("1").text).inputs[0].prev_txid, chain().GetUTXOsForScript(payer_.GetP2PKHScript())[1].txid);
}

TEST_F(PaymentMethodsTest, ExactCoverHasNoChangeAndAmountsRoundToTheNearestUnit) {
  Fund(payer_, {5 * kCoin, kCoin});
  // 4.999 coins plus the 0.001 fee is 500,000,000 units, exactly the 5-coin output, so no change
  // output is made.
  const Outcome exact = Prepare("4.999");
  ASSERT_EQ(exact.code, 0) << exact.text;
  EXPECT_EQ(Unsigned(exact.text).outputs.size(), 1u);
  EXPECT_EQ(Field(exact.text, "change"), "0");
  EXPECT_EQ(Field(exact.text, "total_output"), "499900000");

  // 0.29 is not exact in binary. Rounding to the nearest unit gives 29,000,000 units, where
  // truncation would give one unit less.
  const std::string answer = Pay("0.29");
  EXPECT_EQ(Field(answer, "amount"), "0.29000000");
  EXPECT_EQ(Pooled(TextField(answer, "txid")).outputs[0].value, 29'000'000u);
}

TEST_F(PaymentMethodsTest, FeeReading) {
  // Twelve 2-coin outputs mean each accepted createtransaction in the loop still finds a free
  // coin, since a pooled coin is left aside.
  Fund(payer_, std::vector<uint64_t>(12, 2 * kCoin));
  struct Case {
    const char* fee;
    const char* answer;  // "fee" of createtransaction, or the refusal
    const char* units;   // "fee" of preparerawtransaction; nullptr: refused
  };
  // Fees below 0.001 coin, zero included, come out as 100,000 units. Surrounding spaces and
  // exponent form are read. Negative, non-numeric, overflowing, infinite, NaN and trailing-garbage
  // texts are refused.
  const Case cases[] = {
      {"0.0001", "0.00100000", "100000"},
      {"0", "0.00100000", "100000"},
      {"0.002", "0.00200000", "200000"},
      {" 2.5e-3 ", "0.00250000", "250000"},
      {"-5", "Fee must be non-negative", nullptr},
      {"abc", "Invalid amount", nullptr},
      {"1e400", "Invalid amount", nullptr},
      {"inf", "Invalid amount", nullptr},
      {"nan", "Invalid amount", nullptr},
      {"0.002xyz", "Invalid amount", nullptr},
  };
  for (const Case& c : cases) {
    const Outcome prepared = Prepare("1", {c.fee});
    // On a refusal, preparerawtransaction answers -32602 with the message, and createtransaction's
    // text is that same message.
    if (!c.units) {
      EXPECT_EQ(prepared, (Outcome{-32602, c.answer})) << c.fee;
      EXPECT_EQ(Pay("1", {c.fee}), c.answer) << c.fee;
      continue;
    }
    EXPECT_EQ(Field(prepared.text, "fee"), c.units) << c.fee;
    EXPECT_EQ(Field(Pay("1", {c.fee}), "fee"), c.answer) << c.fee;
  }
  // A fee of 21,000,001 coins is refused with its own message.
  EXPECT_EQ(Prepare("1", {"21000001"}), (Outcome{-32602, "Fee exceeds the maximum supply"}));
}

TEST_F(PaymentMethodsTest, AFeeNoBlockCanPayOutIsRefusedNamingTheRoom) {
  Fund(payer_, {60 * kCoin});
  const Outcome too_high{-32602, "Fee too high: a block can pay out at most 17.12328759 MURN in fees"};
  const std::string before = Observable();
  // The fees tried are 50 coins and 17.1232876, which rounds to 1,712,328,760 units, one unit
  // above the room.
  for (const char* fee : {"50", "17.1232876"}) {
    EXPECT_EQ(Prepare("1", {fee}), too_high) << fee;
    EXPECT_EQ(Invoke("createtransaction", {payer_.address, payee_.address, "1", KeyHex(payer_), fee}), too_high) << fee;
  }
  const UTXO coin = chain().GetUTXOsForScript(payer_.GetP2PKHScript()).at(0);
  // Signed outside the RPC with a single output of coin.value - 50 coins, so 50 coins are left as
  // the fee.
  const Transaction burning = kit::SignedSpend({{coin, payer_}}, {kit::PayTo(payee_, coin.value - 50 * kCoin)});
  const std::string raw = BytesToHex(burning.Serialize());
  EXPECT_EQ(Invoke("sendrawtransaction", {raw}), too_high);
  // A second send still gets the fee refusal, not a duplicate refusal, so the first attempt pooled
  // nothing.
  EXPECT_EQ(Invoke("sendrawtransaction", {raw}), too_high);
  // No refusal added a pooled id or a relay call, or changed the data directory.
  EXPECT_EQ(Observable(), before);

  // The room itself is a fee a block can pay.
  EXPECT_EQ(Field(Prepare("1", {"17.12328759"}).text, "fee"), "1712328759");
  // A fee of exactly the room, 1,712,328,759 units, is accepted.
  EXPECT_EQ(Field(Pay("1", {"17.12328759"}), "status"), Q("accepted"));
}

TEST_F(PaymentMethodsTest, StakeIsHeldBackAndPooledSpendsLeftAside) {
  Fund(payer_, {90 * kCoin, 60 * kCoin});
  // 150 coins held with 100 staked leaves 50 spendable.
  SetStake(payer_.address, 100 * kCoin);
  // 49.999 plus the 0.001 fee is exactly 50 and fits. 49.9991 needs 50.0001 and is refused.
  EXPECT_EQ(Prepare("49.999").code, 0);
  EXPECT_EQ(Prepare("49.9991"),
            (Outcome{-32603, "Insufficient spendable funds. Balance: 150.000000 MURN, Staked (locked): 100.000000 MURN, "
                             "Spendable: 50.000000 MURN, need 50.000100 MURN."}));
  const std::vector<UTXO> coins = chain().GetUTXOsForScript(payer_.GetP2PKHScript());
  // coins[1] is the 60-coin output, as the pending amount in the later message shows. Pooling it
  // leaves only the 90-coin output free.
  PoolSpend(payer_, coins[1], payee_, 59 * kCoin);
  const std::string before = Observable();
  // With that coin pending and 100 coins still staked, both forms answer with the inconsistency
  // error.
  EXPECT_EQ(Prepare("1"), (Outcome{-32603, "Balance inconsistency detected."}));
  EXPECT_EQ(Invoke("createtransaction", {payer_.address, payee_.address, "1", KeyHex(payer_)}),
            (Outcome{-32603, "Balance inconsistency detected."}));
  EXPECT_EQ(Observable(), before);

  // Without a stake, the pending tail names the pooled coin.
  SetStake(payer_.address, 0);
  // With no stake, the free 90 coins fall short of 95 + 0.001. The message names the 60 pooled
  // coins as pending, while the balance still counts all 150.
  EXPECT_EQ(Prepare("95"),
            (Outcome{-32603, "Insufficient spendable funds. Balance: 150.000000 MURN, Staked (locked): 0.000000 MURN, "
                             "Spendable: 90.000000 MURN, need 95.001000 MURN. (60.000000 MURN is pending confirmation "
                             "\u2014 wait for your previous transaction to confirm)"}));
  EXPECT_EQ(Observable(), before);
}

TEST_F(PaymentMethodsTest, MoreThan255InputsAreRefusedBeforeBuilding) {
  // 256 outputs of 1,000,000 units each.
  Fund(payer_, std::vector<uint64_t>(256, kCoin / 100));
  const std::string before = Observable();
  const Outcome refused{-32602, "Too many inputs: the amount needs more than 255 coins; consolidate first"};
  // 2.55 + 0.001 = 255,100,000 units, which needs 256 coins.
  EXPECT_EQ(Prepare("2.55"), refused);
  EXPECT_EQ(Invoke("createtransaction", {payer_.address, payee_.address, "2.55", KeyHex(payer_)}), refused);
  EXPECT_EQ(Observable(), before);
  // 2.54 + 0.001 = 254,100,000 units fits in 255 coins (255,000,000), leaving 900,000 in change.
  const Outcome fits = Prepare("2.54");
  ASSERT_EQ(fits.code, 0) << fits.text;
  EXPECT_EQ(Unsigned(fits.text).inputs.size(), 255u);
  EXPECT_EQ(Field(fits.text, "change"), "900000");
}

TEST_F(PaymentMethodsTest, RawTransactionsAreCheckedAndPooledAsTheyPay) {
  Fund(payer_, {kCoin, kCoin, kCoin});
  const std::vector<UTXO> coins = chain().GetUTXOsForScript(payer_.GetP2PKHScript());
  const auto raw = [](const Transaction& tx) { return BytesToHex(tx.Serialize()); };

  // One output of kCoin - 5,000 leaves a fee of 5,000 units. sendrawtransaction accepts it even
  // though createtransaction raised lower fees to 100,000.
  const Transaction paid = kit::SignedSpend({{coins[0], payer_}}, {kit::PayTo(payee_, kCoin - 5'000)});
  // Trailing bytes are ignored.
  EXPECT_EQ(Result("sendrawtransaction", {raw(paid) + "00ff"}), Q(HashToHex(paid.GetTxID())));
  ASSERT_EQ(relayed_.size(), 1u);
  {
    std::lock_guard lock(pool_.mutex_);
    EXPECT_EQ(pool_.entries_.at(HashToHex(paid.GetTxID())).fee, 5'000u);
  }
  const std::string after_first = Observable();
  // Resubmitting the pooled payment is refused as a duplicate.
  EXPECT_EQ(Invoke("sendrawtransaction", {raw(paid)}), (Outcome{-32602, "Rejected: duplicate"}));

  // The whole coin is paid out, so the fee is zero.
  const Transaction free = kit::SignedSpend({{coins[1], payer_}}, {kit::PayTo(payee_, kCoin)});
  EXPECT_EQ(Invoke("sendrawtransaction", {raw(free)}), (Outcome{-32602, "Rejected: fee too low"}));

  // Signed by another key.
  const Transaction forged = kit::SignedSpend({{coins[1], payee_}}, {kit::PayTo(payee_, kCoin / 2)});
  EXPECT_EQ(Invoke("sendrawtransaction", {raw(forged)}), (Outcome{-32602, "Rejected: invalid"}));

  const Transaction again = kit::SignedSpend({{coins[0], payer_}}, {kit::PayTo(payer_, kCoin / 2)});
  // coins[0] is already spent by the pooled payment.
  EXPECT_EQ(Invoke("sendrawtransaction", {raw(again)}), (Outcome{-32602, "Rejected: double spend"}));
  // Among the later submissions, none pooled, relayed or wrote anything.
  EXPECT_EQ(Observable(), after_first);
}

}  // namespace
}  // namespace murn::rpctest
