// The operation-transaction builder, the paying-key check and the signed
// form, on a regression-test chain with a real pool.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "chain/op_return_tx.h"
#include "token_rpc_fixture.h"
#include "ledgers/ledger_ops.h"
#include "core/sighash.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_operation_tx.h"

namespace murn::rpctest {
namespace {

// One coin in base units. The two-coin test expects 199,900,000 in change from a 200,000,000
// input, with the rest as OPERATION_FEE, so those expectations hold only when the fee is 100,000
// units.
constexpr uint64_t kCoin = 100'000'000;
// These texts are handed to the builder and the key check, and the tests compare e.what() with
// them, so the code under test must throw the caller's text as given.
const char kLength[] = "length text";
const char kMismatch[] = "mismatch text";
const char kNoFunds[] = "no funds text";

// Adds up the values of the coins the selection chose, so a test can take away the change output
// and compare what is left with the fee.
uint64_t InputTotal(const OperationTx& op) {
  uint64_t sum = 0;
  for (const UTXO& coin : op.selection.selected) sum += coin.value;
  return sum;
}

// Wraps the builder and the key check around one payer, with fixed error texts, so each test only
// funds the payer and calls Build or Key.
class OperationTxTest : public TokenRpcFixture {
 protected:
  // `extra` holds UTXO keys that the selection may spend even though a pooled transaction already
  // spends them. An empty set means every pooled outpoint is skipped.
  OperationTx Build(const std::string& text = "MURN_TEST|OP", const std::unordered_set<std::string>& extra = {}) {
    return BuildOperationTx(chain(), pool_, payer_.address, text, kNoFunds, extra);
  }
  // Checks the payer's own hex key against its own address, so this succeeds and returns the pair
  // used for signing.
  PayingKey Key() { return CheckPayingKey(payer_.address, KeyHex(payer_), kLength, kMismatch); }

  // Built with the second argument false. The key check below refuses the other form as a mismatch
  // even when its own key is given.
  const RealKeyPair payer_ = kit::TestKey(40, false);
};

// Funding exactly OPERATION_FEE leaves nothing for change, so the builder emits only the operation
// output.
TEST_F(OperationTxTest, LoneExactCoinGivesOneInputAndOnlyTheOperationOutput) {
  Fund(payer_, {OPERATION_FEE});
  const OperationTx op = Build();
  ASSERT_EQ(op.tx.inputs.size(), 1u);
  // The funded coin is the tip block's second transaction, so the single input must point at it.
  EXPECT_EQ(op.tx.inputs[0].prev_txid, chain().Tip().transactions.at(1).GetTxID());
  // The input is built unsigned. Its script_sig stays empty until SignAndAdmitOperationTx fills
  // it.
  EXPECT_TRUE(op.tx.inputs[0].script_sig.empty());
  EXPECT_EQ(op.tx.inputs[0].sequence, 0xFFFFFFFFu);
  ASSERT_EQ(op.tx.outputs.size(), 1u);
  // The operation output carries no value; the whole coin goes to the fee.
  EXPECT_EQ(op.tx.outputs[0].value, 0u);
  EXPECT_EQ(op.tx.outputs[0].script_pubkey, EndorsementScript("MURN_TEST|OP"));
  EXPECT_EQ(op.selection.change, 0u);
  EXPECT_EQ(op.script, payer_.GetP2PKHScript());
  EXPECT_EQ(op.tx.version, 1u);
  EXPECT_EQ(op.tx.locktime, 0u);
}

// Checks four things: largest-first selection, change placed before the operation output, skipping
// of pooled outpoints, and the no-funds error once every coin is spent in the pool.
TEST_F(OperationTxTest, LargestCoinFirstChangeBeforeTheOperationAndPooledCoinsSkipped) {
  Fund(payer_, {1 * kCoin, 2 * kCoin});
  // With coins of 1 and 2 coins, largest-first takes only the 2-coin output, since it alone covers
  // the fee.
  OperationTx first = Build();
  ASSERT_EQ(first.tx.inputs.size(), 1u);
  EXPECT_EQ(first.selection.selected[0].value, 2 * kCoin);
  ASSERT_EQ(first.tx.outputs.size(), 2u);
  // Change is 200,000,000 less the 100,000 fee. It comes first and pays back to the payer's own
  // script.
  EXPECT_EQ(first.tx.outputs[0].value, 199'900'000u);
  EXPECT_EQ(first.tx.outputs[0].script_pubkey, payer_.GetP2PKHScript());
  EXPECT_EQ(first.tx.outputs[1].value, 0u);
  EXPECT_EQ(InputTotal(first) - first.tx.outputs[0].value, OPERATION_FEE);

  ASSERT_EQ(SignAndAdmitOperationTx(first, Key(), chain(), pool_), Mempool::Accepted);
  // The pool computed the same fee from the spent outputs.
  {
    // entries_ is read directly, so the pool's mutex is held for the read.
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    EXPECT_EQ(pool_.entries_.at(HashToHex(first.tx.GetTxID())).fee, OPERATION_FEE);
  }
  // The outpoint the first operation spends, in the form that `extra` expects.
  const std::string pooled_key = UTXOKey(first.tx.inputs[0].prev_txid, first.tx.inputs[0].prev_index);

  // The pooled 2-coin output is skipped, unless the caller may reuse it.
  const OperationTx second = Build();
  ASSERT_EQ(second.tx.inputs.size(), 1u);
  EXPECT_EQ(second.selection.selected[0].value, 1 * kCoin);
  // Passing the pooled outpoint in `extra` lets the selection take the 2-coin output again.
  EXPECT_EQ(Build("MURN_TEST|OP", {pooled_key}).selection.selected[0].value, 2 * kCoin);

  // This takes the remaining 1-coin output. Once it is admitted, both coins are spent in the pool
  // and the next Build has nothing left to choose.
  OperationTx again = Build();
  ASSERT_EQ(SignAndAdmitOperationTx(again, Key(), chain(), pool_), Mempool::Accepted);
  try {
    Build();
    FAIL() << "built with every coin pooled";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kNoFunds);
  }
  // Both signed forms were mined; each input proves the payer.
  const Block block = MinePool();
  // The two pooled operations follow the block's first transaction.
  ASSERT_EQ(block.transactions.size(), 3u);
  for (size_t i = 1; i < 3; ++i)
    EXPECT_TRUE(AddressIsProven(ProvenSenderHashes(block.transactions[i]), payer_.address));
}

// Checks the push forms against the text length. Up to 75 bytes, the length byte itself is the
// push opcode (75 gives 0x4b). From 76 bytes, 0x4c comes first and is followed by one length byte
// (76 gives 0x4c 0x4c, 252 gives 0x4c 0xfc).
TEST_F(OperationTxTest, PushFormsAndTheTextLimit) {
  Fund(payer_, {kCoin});
  struct Case {
    size_t length;
    Bytes head;  // the script's first bytes
  };
  const Case cases[] = {{0, {0x6a, 0x00}}, {75, {0x6a, 0x4b}}, {76, {0x6a, 0x4c, 0x4c}}, {252, {0x6a, 0x4c, 0xfc}}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'x');
    const Bytes script = Build(text).tx.outputs.back().script_pubkey;
    EXPECT_EQ(Bytes(script.begin(), script.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head) << c.length;
    // The whole script is the head plus the text. For 252 bytes that is 3 + 252 = 255.
    EXPECT_EQ(script.size(), c.head.size() + c.length) << c.length;
  }
  // 252 data bytes fill a 255-byte script; one more is refused before any
  // coin is chosen.
  pool_.mutex_.lock();
  // The pool size is read under its mutex before the refused build, so the comparison afterwards
  // shows the refusal pooled nothing.
  const size_t pooled = pool_.entries_.size();
  pool_.mutex_.unlock();
  try {
    Build(std::string(253, 'x'));
    FAIL() << "253-byte text built";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Operation text too long (over 252 bytes)");
  }
  EXPECT_EQ(PooledIds().size(), pooled);
}

TEST_F(OperationTxTest, MoreThan255CoinsAreRefused) {
  // 300 coins of 300 units each. Largest-first reaches 255 coins at 76,500 units, still short of
  // the 100,000 fee, so the input limit fires before the coins run out or the funds test is
  // reached.
  Fund(payer_, std::vector<uint64_t>(300, 300));
  try {
    Build();
    FAIL() << "built from 300 coins";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Too many inputs: the amount needs more than 255 coins; consolidate first");
  }
  // An address that holds no coin, or an address that does not decode.
  EXPECT_THROW(BuildOperationTx(chain(), pool_, kit::TestKey(41, false).address, "x", kNoFunds), std::runtime_error);
  EXPECT_THROW(BuildOperationTx(chain(), pool_, "not an address", "x", kNoFunds), std::runtime_error);
}

TEST_F(OperationTxTest, PayingKeyCheck) {
  const std::string good = KeyHex(payer_);
  // A 64-digit key that the check refuses as an invalid private key, the same way as the all-zero
  // key below.
  const std::string n = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141";
  std::string upper = good;
  // An upper-case copy of the key, so the test can show that hex digits are read without regard to
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string address;
    std::string hex;
    const char* error;  // nullptr: accepted
    // True when the expected failure is a runtime_error rather than an invalid_argument.
    bool runtime;
  };
  const RealKeyPair test_form = kit::TestKey(40, true);
  // Wrong length (63 or 65 digits, empty), a non-hex character and a leading space all give the
  // same length text. Keys of the right form that are out of range give a runtime_error. A valid
  // key that belongs to another address gives the mismatch text.
  const Case cases[] = {
      {payer_.address, good, nullptr, false},
      {payer_.address, upper, nullptr, false},
      {payer_.address, good.substr(1), kLength, false},
      {payer_.address, good + "0", kLength, false},
      {payer_.address, "g" + good.substr(1), kLength, false},
      {payer_.address, " " + good.substr(1), kLength, false},
      {payer_.address, "", kLength, false},
      {payer_.address, std::string(64, '0'), "Invalid private key", true},
      {payer_.address, n, "Invalid private key", true},
      {payer_.address, KeyHex(kit::TestKey(41)), kMismatch, false},
      // The test-network form never matches, even with its own key.
      {test_form.address, KeyHex(test_form), kMismatch, false},
  };
  for (const Case& c : cases) {
    try {
      const PayingKey key = CheckPayingKey(c.address, c.hex, kLength, kMismatch);
      EXPECT_EQ(c.error, nullptr) << c.hex;
      // Every accepted case is a spelling of the payer's own key, so the result must be the
      // payer's pair.
      EXPECT_EQ(key.privkey, payer_.privkey);
      EXPECT_EQ(key.pubkey, payer_.pubkey);
    } catch (const std::invalid_argument& e) {
      EXPECT_FALSE(c.runtime) << c.hex;
      // For a case meant to be accepted, c.error is null, so the comparison uses "accepted" and
      // the failure shows the message that was thrown.
      EXPECT_STREQ(e.what(), c.error ? c.error : "accepted") << c.hex;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(c.runtime) << c.hex;
      EXPECT_STREQ(e.what(), c.error ? c.error : "accepted") << c.hex;
    }
  }
}

// Checks that PreparedTxJSON reports its given totals as they are, with no recomputation. The
// figures 7, 123 and 456 do not balance against 2 coins of input, yet they come back unchanged.
TEST_F(OperationTxTest, PreparedPairsCarryEachInputsDigestAndTheGivenFigures) {
  Fund(payer_, {1 * kCoin, 1 * kCoin});
  const OperationTx op = Build();
  // Both coins as inputs: each input's digest differs.
  Transaction tx = op.tx;
  tx.inputs.clear();
  // The selection returns both 1-coin outputs, and the assert below confirms it. Each one becomes
  // an unsigned input with a final sequence.
  for (const UTXO& coin : SelectCoins(chain(), op.script, kCoin, 1, {}).selected)
    tx.inputs.push_back(TxInput{coin.txid, coin.vout, {}, 0xFFFFFFFF});
  ASSERT_EQ(tx.inputs.size(), 2u);
  const auto pairs = PreparedTxJSON(tx, 2 * kCoin, 7, 123, 456, op.script);
  std::vector<std::string> keys;
  for (const auto& [k, v] : pairs) keys.push_back(k);
  // The keys come out in a fixed order, which the exact JSON comparison below also depends on.
  EXPECT_EQ(keys, (std::vector<std::string>{"unsigned_tx_hex", "inputs", "total_input", "total_output", "fee",
                                            "change"}));
  const std::string script = BytesToHex(op.script);
  const std::string input = R"({"index":%u,"sighash_hex":"%s","prev_script_hex":")" + script + R"("})";
  auto entry = [&](uint32_t i) {
    std::string e = input;
    e.replace(e.find("%u"), 2, std::to_string(i));
    // Each entry carries the digest computed for its own input index over the previous script.
    e.replace(e.find("%s"), 2, HashToHex(ComputeSighash(tx, i, op.script)));
    return e;
  };
  EXPECT_EQ(JsonBuilder::Object(pairs), R"({"unsigned_tx_hex":")" + BytesToHex(tx.Serialize()) + R"(","inputs":[)" +
                                            entry(0) + "," + entry(1) +
                                            R"(],"total_input":200000000,"total_output":7,"fee":123,"change":456})");
  // The two digests differ, so a signer has to use each input's own digest and not reuse one.
  EXPECT_NE(entry(0), entry(1));
}

// Moving a PayingKey, by construction or by assignment, zeroes the source's private key, so only
// the destination holds it.
TEST(PayingKeyTest, MovingLeavesNoCopyBehind) {
  PayingKey a;
  a.privkey.fill(0x5a);
  PayingKey b(std::move(a));
  EXPECT_EQ(a.privkey, Bytes32{});
  EXPECT_EQ(b.privkey[0], 0x5a);
  PayingKey c;
  c = std::move(b);
  EXPECT_EQ(b.privkey, Bytes32{});
  EXPECT_EQ(c.privkey[31], 0x5a);
}

}  // namespace
}  // namespace murn::rpctest
