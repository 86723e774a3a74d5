/*
 * Drives an Endorser directly, or a MainLoop, over a LoopNode chain and checks three outcomes: the
 * endorsement transactions it puts in the node's mempool, the RAW_OPRETURN token operations it
 * queues when a key has no coins, and the endorsement records kept once such a transaction is
 * mined. Pooled and Queued read that node state. PayloadOf and CheckShape take a transaction apart
 * and check its inputs, outputs, OP_RETURN prefix and fee. Synced must run first in each loop
 * test. The tests show that no endorsement appears until its three passes have marked the node
 * synced.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "cli/endorsements.h"
#include "cli/main_loop.h"
#include "loop_kit.h"

namespace murn::cli {
namespace {

using looptest::Key;
using looptest::LoopNode;
using looptest::OwnScript;
using looptest::PubHex;

std::vector<Transaction> Pooled(MurnNode& n) {
  // The pool is read while holding its own mutex, so the copy is never taken while an admission is
  // changing entries_.
  std::lock_guard<std::mutex> lock(n.TxPool().mutex_);
  std::vector<Transaction> out;
  for (const auto& [id, e] : n.TxPool().entries_) out.push_back(e.tx);
  return out;
}

std::vector<TokenOpData> Queued(MurnNode& n) { return n.TokenOpSnapshot(); }

void WriteWalletKey(LoopNode& t, const RealKeyPair& k) {
  std::ofstream(t.dir / "wallet.key") << BytesToHex(k.privkey.data(), k.privkey.size()) << "\n";
}

std::string PayloadOf(const Transaction& tx) {
  // The first three bytes are the OP_RETURN opcode, the 0x4c push opcode and the length byte,
  // which CheckShape checks. What remains is the text payload.
  const Bytes& s = tx.outputs.back().script_pubkey;
  return std::string(s.begin() + 3, s.end());
}

// Checks the transaction's shape and answers the fee it pays.
uint64_t CheckShape(MurnNode& n, const Transaction& tx, const Bytes& funding, uint64_t e) {
  EXPECT_EQ(tx.version, 1);
  EXPECT_EQ(tx.locktime, 0u);
  uint64_t in_sum = 0;
  for (const TxInput& in : tx.inputs) {
    EXPECT_EQ(in.sequence, 0xFFFFFFFFu);
    // Inputs are looked up in the chain's UTXO set, so this only works while the spent coins are
    // still unspent, before the transaction is mined.
    std::optional<UTXO> coin = n.Chain().GetUTXO(in.prev_txid, in.prev_index);
    EXPECT_TRUE(coin.has_value());
    // A missing coin has already failed the test above. Skipping it avoids dereferencing an empty
    // optional.
    if (!coin) continue;
    EXPECT_EQ(coin->script_pubkey, funding);
    in_sum += coin->value;
  }
  // Change always comes first and the zero-value OP_RETURN output comes last, so back() is the
  // payload output.
  EXPECT_EQ(tx.outputs.size(), 2u);
  EXPECT_GT(tx.outputs[0].value, 0u);
  EXPECT_EQ(tx.outputs[0].script_pubkey, funding);
  const Bytes& op = tx.outputs.back().script_pubkey;
  EXPECT_EQ(tx.outputs.back().value, 0u);
  EXPECT_EQ(op.at(0), 0x6a);
  EXPECT_EQ(op.at(1), 0x4c);
  // The length byte counts the bytes after the three-byte prefix. For example, an 80-byte payload
  // gives an 83-byte script.
  EXPECT_EQ(op.at(2), op.size() - 3);
  const Bytes32 hash = n.Chain().GetBlock(e).GetHash();
  // rfind starting at position 0 is a prefix test. The payload must begin with the endorsed height
  // and that block's full hash in hex, each followed by a bar.
  EXPECT_EQ(PayloadOf(tx).rfind("MURN_VALIDATOR|ENDORSE|" + std::to_string(e) + "|" + BytesToHex(hash.data(), 32) + "|",
                                0),
            0u);
  // The fee is whatever the inputs carry beyond the outputs. The callers expect exactly
  // ENDORSEMENT_FEE.
  return in_sum - tx.TotalOutput();
}

// A loop that has completed initial download (three passes at height `h`).
void Synced(MainLoop& loop, MurnNode& n) {
  for (int i = 0; i < 3; ++i) loop.Pass();
  // An ASSERT inside a helper returns only from the helper, so callers keep running after a failed
  // sync.
  ASSERT_TRUE(n.IsSynced());
}

TEST(Endorse, BlockBelowTipFromOwnCoinsRecordedOnceCommitted) {
  LoopNode t;
  const RealKeyPair a = Key(1);
  t.Register(a);
  t.Pay(a);
  t.Empty();
  {
    // Blocks 0 and 1 are never endorsed.
    std::ostringstream out, err;
    // A bare Endorser passed heights 0 to 2 signs nothing here. Even Pass(2) leaves
    // last_endorsed_height at 0 and the pool empty.
    Endorser early(t.n(), a, out, err);
    early.LoadKeys(true);
    for (uint64_t h = 0; h <= 2; ++h) early.Pass(h);
    EXPECT_EQ(early.last_endorsed_height(), 0u);
    EXPECT_TRUE(Pooled(t.n()).empty());
  }
  MainLoop loop(t.n(), t.Context(true, a));
  Synced(loop, t.n());  // tip 2
  // Reaching sync by itself prints no endorsement.
  EXPECT_EQ(t.out.str().find("[endorse]"), std::string::npos);

  t.Empty();
  // After one more empty block, a single pass endorses block 2 with exactly one transaction.
  loop.Pass();
  EXPECT_NE(t.out.str().find("  [endorse] block 2 (1 validator)\n"), std::string::npos);
  std::vector<Transaction> pooled = Pooled(t.n());
  ASSERT_EQ(pooled.size(), 1u);
  EXPECT_EQ(CheckShape(t.n(), pooled[0], OwnScript(a), 2), ENDORSEMENT_FEE);
  EXPECT_EQ(loop.last_endorsed_height(), 2u);
  // A second pass at the same tip must not sign block 2 again.
  loop.Pass();
  EXPECT_EQ(Pooled(t.n()).size(), 1u);

  // Mining the transaction records the endorsement under key a. After that, the loop moves on to
  // block 3.
  t.With({pooled[0]});  // tip 4
  const std::vector<EndorsementRecord> rec = t.n().Validators().GetEndorsements(2);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].pubkey_hex, PubHex(a));
  loop.Pass();
  EXPECT_NE(t.out.str().find("  [endorse] block 3 (1 validator)\n"), std::string::npos);

  // Block 2 is recorded for the key: nothing more to sign.
  std::ostringstream out, err;
  Endorser again(t.n(), a, out, err);
  again.LoadKeys(true);
  // EndorseBlock answers 0 and adds nothing, because the key already has a record for block 2.
  EXPECT_EQ(again.EndorseBlock(2, 4), 0u);
  EXPECT_EQ(Pooled(t.n()).size(), 1u);
}

TEST(Endorse, TwoFundedKeysAndUnregisteredKeys) {
  for (bool register_b : {true, false}) {
    LoopNode t;
    const RealKeyPair a = Key(1), b = Key(2);
    t.Register(a);
    if (register_b) t.Register(b);
    // Key b is known only through wallet.key. It adds its own transaction only when it is
    // registered, and its change returns to its own script.
    WriteWalletKey(t, b);
    t.Pay(a);
    t.Pay(b);
    t.Empty();
    MainLoop loop(t.n(), t.Context(true, a));
    Synced(loop, t.n());
    const char* want = register_b ? "  [endorse] block 2 (2 validators)\n" : "  [endorse] block 2 (1 validator)\n";
    EXPECT_NE(t.out.str().find(want), std::string::npos) << t.out.str();
    const std::vector<Transaction> pooled = Pooled(t.n());
    ASSERT_EQ(pooled.size(), register_b ? 2u : 1u);
    for (const Transaction& tx : pooled) {
      const Bytes& change = tx.outputs[0].script_pubkey;
      EXPECT_TRUE(change == OwnScript(a) || (register_b && change == OwnScript(b)));
      EXPECT_EQ(CheckShape(t.n(), tx, change, 2), ENDORSEMENT_FEE);
    }
    // Keys with coins never fall back to the token-operation queue.
    EXPECT_TRUE(Queued(t.n()).empty());
  }
}

TEST(Endorse, WalletKeyRepeatingTheMinerKeySignsOnce) {
  LoopNode t;
  const RealKeyPair a = Key(1);
  t.Register(a);
  WriteWalletKey(t, a);
  t.Pay(a);
  t.Empty();
  // The same key given as both miner key and wallet key is counted as one validator and signs one
  // transaction.
  t.Empty();
  MainLoop loop(t.n(), t.Context(true, a));
  Synced(loop, t.n());
  EXPECT_NE(t.out.str().find("  [endorse] block 2 (1 validator)\n"), std::string::npos);
  EXPECT_EQ(Pooled(t.n()).size(), 1u);
}

TEST(Endorse, FallsBackToMinerKeysOwnCoinsEvenUnderPayoutOverride) {
  for (bool override_payout : {false, true}) {
    LoopNode t;
    RealKeyPair miner = Key(1);
    const RealKeyPair b = Key(2), payee = Key(3);
    // With the override, the miner's payout script points at payee. Yet the fee and change still
    // come from the miner key's own coins.
    if (override_payout) miner.script = OwnScript(payee);
    t.Register(b);  // registered, no coins of its own
    WriteWalletKey(t, b);
    t.Pay(miner);
    t.Pay(payee);
    t.Empty();
    MainLoop loop(t.n(), t.Context(true, miner));
    Synced(loop, t.n());
    EXPECT_NE(t.out.str().find("  [endorse] block 2 (1 validator)\n"), std::string::npos);
    const std::vector<Transaction> pooled = Pooled(t.n());
    ASSERT_EQ(pooled.size(), 1u);
    // The mempool verified the miner key's signatures over its own coins.
    EXPECT_EQ(CheckShape(t.n(), pooled[0], OwnScript(miner), 2), ENDORSEMENT_FEE);

    t.With({pooled[0]});
    const std::vector<EndorsementRecord> rec = t.n().Validators().GetEndorsements(2);
    ASSERT_EQ(rec.size(), 1u);
    // The record carries b's pubkey even though the miner key paid for the transaction.
    EXPECT_EQ(rec[0].pubkey_hex, PubHex(b));
  }
}

TEST(Endorse, NoCoinsQueuesTheOperation) {
  LoopNode t;
  const RealKeyPair a = Key(1);
  t.Register(a);
  t.Empty();
  t.Empty();
  t.Empty();
  MainLoop loop(t.n(), t.Context(true, a));
  Synced(loop, t.n());
  EXPECT_NE(t.out.str().find("  [endorse] block 2 (1 validator)\n"), std::string::npos);
  EXPECT_TRUE(Pooled(t.n()).empty());
  const std::vector<TokenOpData> q = Queued(t.n());
  ASSERT_EQ(q.size(), 1u);
  // With no coins, the endorsement is queued as a bare OP_RETURN operation: the memo holds the
  // payload and every transfer field is empty or zero.
  EXPECT_EQ(q[0].op, "RAW_OPRETURN");
  EXPECT_EQ(q[0].memo.rfind("MURN_VALIDATOR|ENDORSE|2|", 0), 0u);
  EXPECT_TRUE(q[0].token.empty() && q[0].from.empty() && q[0].to.empty());
  EXPECT_EQ(q[0].amount, 0.0);
  loop.Pass();
  // A later pass does not queue the same block a second time.
  EXPECT_EQ(Queued(t.n()).size(), 1u);
}

TEST(Endorse, RefusedTransactionIsRetried) {
  LoopNode t;
  const RealKeyPair a = Key(1);
  t.Register(a);
  t.Pay(a);
  t.Empty();
  t.Empty();
  // With the pool's byte count at its maximum, every admission is refused. The refused endorsement
  // prints nothing, leaves last_endorsed_height at 0 and is not queued in place of a transaction.
  t.n().TxPool().total_bytes_ = MEMPOOL_MAX_BYTES;  // full: every admission refused
  MainLoop loop(t.n(), t.Context(true, a));
  Synced(loop, t.n());
  loop.Pass();
  EXPECT_EQ(t.out.str().find("[endorse]"), std::string::npos);
  EXPECT_EQ(loop.last_endorsed_height(), 0u);
  EXPECT_TRUE(Queued(t.n()).empty());

  t.n().TxPool().total_bytes_ = 0;
  // Once the pool has room again, the next pass retries block 2.
  loop.Pass();
  EXPECT_NE(t.out.str().find("  [endorse] block 2 (1 validator)\n"), std::string::npos);
  EXPECT_EQ(Pooled(t.n()).size(), 1u);
}

TEST(Endorse, SelectionPastInputLimitSkipsTheKey) {
  LoopNode t;
  const RealKeyPair a = Key(1);
  t.Register(a);
  // 400 coins of 300: covering the fee takes 334 of them.
  for (int i = 0; i < 2; ++i) {
    kit::BlockPlan plan;
    // Two blocks of 200 coinbase outputs each make the 400 coins of 300.
    plan.coinbase_outputs = std::vector<TxOutput>(200, TxOutput{300, OwnScript(a)});
    nodetest::Mine(t.n(), plan);
  }
  t.Empty();
  MainLoop loop(t.n(), t.Context(true, a));
  Synced(loop, t.n());
  EXPECT_EQ(t.out.str().find("[endorse]"), std::string::npos);
  EXPECT_TRUE(Pooled(t.n()).empty());
  EXPECT_TRUE(Queued(t.n()).empty());
  // The only trace of the skipped key is a message on the error stream. Nothing is pooled or
  // queued.
  EXPECT_NE(t.err.str().find("key skipped"), std::string::npos);
}

TEST(EndorsementTx, ShapeAndPushForm) {
  const RealKeyPair k = Key(4);
  const std::string payload(80, 'x');
  const Bytes script = EndorsementScript(payload);
  EXPECT_EQ(Bytes(script.begin(), script.begin() + 3), (Bytes{0x6a, 0x4c, 80}));
  // A 75-byte payload takes the direct push form, where byte 1 is the length itself. The 80-byte
  // payload above uses the 0x4c prefix.
  EXPECT_EQ(EndorsementScript(std::string(75, 'x')).at(1), 75);
  // One length byte cannot express 256, so the script builder refuses it.
  EXPECT_THROW(EndorsementScript(std::string(256, 'x')), std::length_error);

  CoinSelection sel;
  sel.selected = {UTXO{Bytes32{1}, 0, 150'000, OwnScript(k), 1}, UTXO{Bytes32{2}, 3, 50'000, OwnScript(k), 1}};
  sel.total = 200'000;
  sel.change = 100'000;
  sel.sufficient = true;
  Transaction tx = BuildEndorsementTx(sel, OwnScript(k), k, script);
  ASSERT_EQ(tx.inputs.size(), 2u);
  // Inputs follow the order of sel.selected, keeping each coin's output index.
  EXPECT_EQ(tx.inputs[1].prev_index, 3u);
  ASSERT_EQ(tx.outputs.size(), 2u);
  EXPECT_EQ(tx.outputs[0].value, 100'000u);

  sel.change = 0;
  // With zero change, no change output is written, so the OP_RETURN script is the only output.
  tx = BuildEndorsementTx(sel, OwnScript(k), k, script);
  ASSERT_EQ(tx.outputs.size(), 1u);
  EXPECT_EQ(tx.outputs[0].script_pubkey, script);

  // A signature covers exactly the outputs written: no script past 255 bytes.
  const Bytes longest = EndorsementScript(std::string(252, 'x'));
  // 252 payload bytes plus the three-byte prefix is the largest script accepted.
  ASSERT_EQ(longest.size(), 255u);
  EXPECT_NO_THROW(BuildEndorsementTx(sel, OwnScript(k), k, longest));
  try {
    BuildEndorsementTx(sel, OwnScript(k), k, EndorsementScript(std::string(253, 'x')));
    ADD_FAILURE() << "a 256-byte script was signed";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Locking script longer than 255 bytes");
  }

  // A selection of 256 inputs is refused as well.
  sel.selected.assign(256, sel.selected[0]);
  EXPECT_THROW(BuildEndorsementTx(sel, OwnScript(k), k, script), std::invalid_argument);
}

}  // namespace
}  // namespace murn::cli
