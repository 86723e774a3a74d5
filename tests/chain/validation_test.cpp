// Transaction verification against the unspent outputs.
#include <gtest/gtest.h>

#include <shared_mutex>

#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::SpendInput;

// With one signature-checking thread and with eight.
class ValidateTx : public kit::ChainFixture, public ::testing::WithParamInterface<size_t> {
 protected:
  // The parameter is the number of signature-checking threads. Three mined blocks give miner coins
  // at heights 1 to 3 for the tests to spend.
  void SetUp() override {
    Reset(kit::KitNet::Regtest, {}, ChainRules().undo_window, GetParam());
    h().MineBlocks(3);
  }
  SpendInput Coin(uint64_t height) { return SpendInput{h().MinerCoin(height), h().miner}; }
  // allow_coinbase is false by default, so only coinbase tests pass true.
  bool Validate(const Transaction& tx, bool allow_coinbase = false) {
    return chain().CheckTransaction(tx, allow_coinbase);
  }
};

// Block 1's coinbase is valid only when the flag allows it. The token carrier is also refused as a
// plain transaction.
TEST_P(ValidateTx, CoinbaseShapeAnswersTheFlag) {
  const Transaction cb = chain().GetBlock(1).transactions[0];
  EXPECT_TRUE(Validate(cb, true));
  EXPECT_FALSE(Validate(cb, false));
  EXPECT_FALSE(Validate(kit::TokenCarrier("MURN_TOKEN|x"), false));
}

TEST_P(ValidateTx, AmountsMustBeCovered) {
  const SpendInput a = Coin(1), b = Coin(2);
  const uint64_t both = a.coin.value + b.coin.value;
  const auto to = kit::TestKey(7);
  // Inputs may be paid out in full with no fee. One unit more than the inputs is refused, and a
  // zero-value memo output beside a payment is allowed.
  EXPECT_TRUE(Validate(kit::SignedSpend({a, b}, {kit::PayTo(to, both)})));  // zero fee
  EXPECT_FALSE(Validate(kit::SignedSpend({a, b}, {kit::PayTo(to, both + 1)})));
  EXPECT_TRUE(Validate(kit::SignedSpend({a}, {kit::PayTo(to, 5), TxOutput{0, kit::OpReturnScript("memo")}})));
}

TEST_P(ValidateTx, SpendsOnlyExistingPayToKeyHashOutputs) {
  Transaction missing = kit::SignedSpend({Coin(1)}, {kit::PayTo(h().miner, 1)});
  // The coin's transaction has no output 7, so this input spends nothing that exists.
  missing.inputs[0].prev_index = 7;
  EXPECT_FALSE(Validate(missing));

  // A block paying its miner share to a bare script: that output exists
  // but cannot be spent, since nothing could prove ownership of it.
  kit::BlockPlan plan;
  plan.miner_script = {0x51};
  const Block b = h().Mine(plan);
  const UTXO bare = kit::CoinOf(b.transactions[0], 1, b.height);
  Transaction tx;
  tx.inputs.push_back(TxInput{bare.txid, bare.vout, {0x51}, 0xFFFFFFFF});
  tx.outputs.push_back(kit::PayTo(h().miner, 1));
  EXPECT_FALSE(Validate(tx));
}

TEST_P(ValidateTx, ContextFreeRulesComeFirst) {
  Transaction no_inputs;
  no_inputs.outputs.push_back(TxOutput{0, {}});
  EXPECT_FALSE(Validate(no_inputs));  // zero-value outputs no longer make it valid

  const SpendInput a = Coin(1);
  // The same coin spent twice inside one transaction is refused.
  Transaction twice = kit::SignedSpend({a, a}, {kit::PayTo(h().miner, 1)});
  EXPECT_FALSE(Validate(twice));

  // A null input beside a real one is not coinbase-shaped, and is not in
  // the unspent set either.
  Transaction mixed = kit::SignedSpend({a}, {kit::PayTo(h().miner, 1)});
  TxInput null_in;
  null_in.prev_index = NULL_PREV_INDEX;
  mixed.inputs.push_back(null_in);
  mixed.InvalidateTxID();
  EXPECT_FALSE(Validate(mixed));
}

TEST_P(ValidateTx, UnlockingScriptFaults) {
  const SpendInput a = Coin(1), b = Coin(2);
  // Every fault is put on each of the two inputs of a fresh transaction that passes first. Any
  // change in the verdict is therefore due to that fault, and c.valid says whether the fault is
  // still expected to verify.
  for (const auto& c : kit::ScriptSigFaultCases()) {
    for (uint32_t input : {0u, 1u}) {
      Transaction tx = kit::SignedSpend({a, b}, {kit::PayTo(kit::TestKey(3), 1'000)});
      ASSERT_TRUE(Validate(tx));
      kit::SpoilScriptSig(tx, input, c.fault, input == 0 ? a : b);
      EXPECT_EQ(Validate(tx), c.valid) << "fault " << static_cast<int>(c.fault) << " on input " << input;
    }
  }
}

TEST_P(ValidateTx, SignatureCommitsToTheOutputs) {
  Transaction tx = kit::SignedSpend({Coin(1)}, {kit::PayTo(kit::TestKey(3), 1'000)});
  // The amounts are still covered, but the signature was made over the old value, so the
  // transaction must fail.
  tx.outputs[0].value = 999;
  tx.InvalidateTxID();
  EXPECT_FALSE(Validate(tx));
}

// Each test runs once for each count that SigWorkerCounts yields.
INSTANTIATE_TEST_SUITE_P(Pool, ValidateTx, kit::SigWorkerCounts(),
                         [](const auto& info) { return kit::WithWorkers("Pool", info.param); });

// Each variant starts from a carrier that passes and changes one thing. The variants are an extra
// output, a non-zero value, another script, an empty script, a script_sig without the "tok:"
// prefix, a prev_index of 0, and a second input.
TEST(TokenOpPredicate, Shapes) {
  EXPECT_TRUE(IsTokenOpTransaction(kit::TokenCarrier("MURN_TOKEN|MINT|WBTC|a|b|1.00000000|")));
  auto carrier = [] { return kit::TokenCarrier("x"); };
  Transaction t = carrier();
  t.outputs.push_back(TxOutput{0, {0x6a}});
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.outputs[0].value = 1;
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.outputs[0].script_pubkey = {0x51};
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.outputs[0].script_pubkey.clear();
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.inputs[0].script_sig = {'t', 'o', 'k'};
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.inputs[0].script_sig[3] = ';';
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.inputs[0].prev_index = 0;
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  t.inputs.push_back(t.inputs[0]);
  EXPECT_FALSE(IsTokenOpTransaction(t));
  t = carrier();
  // A script_sig of the four prefix bytes alone still passes.
  t.inputs[0].script_sig = {'t', 'o', 'k', ':'};  // the bare prefix is enough
  EXPECT_TRUE(IsTokenOpTransaction(t));
}

}  // namespace
}  // namespace murn
