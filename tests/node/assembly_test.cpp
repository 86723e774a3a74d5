/*
 * Checks how block templates are paid and filled. The split tests build payout scripts with
 * MakeCoinbaseScripts, sometimes edit them, pass them to TemplateCoinbasePairs, and map each
 * (script, amount) pair back to a label so a whole coinbase can be compared as one ordered list.
 * The carrier test checks the exact byte form of the transaction that carries a token-operation
 * text. The MineOnlyTest fixture wraps MineOnly around one harness chain, one mempool and one
 * miner key, and sends each found block back through the chain's full acceptance. The remaining
 * tests check the room kept for the coinbase and how compact bits expand into a mining target.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "chain/difficulty.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/sighash.h"
#include "core/murn_hash.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "node/block_assembly.h"
#include "node/token_op_carrier.h"

namespace murn {
namespace {

// Total fees used by most split cases; in ordinary blocks they are added to the vault output.
constexpr uint64_t F = 5'000;
// Equals 95,129,375 + 38,051,750 + 38,051,750 + 19,025,876 = 190,258,751, the four shares of the
// ordinary case; the twenty-thousand test asserts this sum.
constexpr uint64_t R = BLOCK_REWARD_UNITS;

// ---------------------------------------------------------------- split

struct SplitCase {
  // Shown with the test's output when a case fails.
  const char* name;
  uint64_t height;
  // Supply already issued before this block; above EMISSION_RESERVE_SUPPLY the whole block goes to
  // the vault.
  uint64_t supply;
  uint64_t fees;
  // Edits the built scripts before the split, to clear one or make it equal to another.
  void (*adjust)(CoinbaseScripts&);
  // (label, amount); labels name the scripts of Labels() below, "" an empty one.
  std::vector<std::pair<std::string, uint64_t>> want;
};

// In the order a script shared by two names is reported.
std::vector<std::pair<std::string, Bytes>> Labels(const CoinbaseScripts& s) {
  // LabelOf takes the first match, so order settles ties: an empty script reads as "", and because
  // miner comes before own, a key paying its own script is reported as "miner".
  return {{"", Bytes{}},      {"miner", s.miner}, {"pool", s.pool},         {"vault", s.vault},
          {"endorse", s.endorsement}, {"own", s.own},     {"fallback", s.pool_fallback}};
}

// Maps a script to the first label with the same bytes.
std::string LabelOf(const CoinbaseScripts& s, const Bytes& script) {
  for (const auto& [label, b] : Labels(s))
    if (b == script) return label;
  // An unknown script keeps its bytes in hex, so a failed comparison shows what was paid.
  return "?" + BytesToHex(script);
}

// The key's own script, a payout script that is not it, and a pool script.
CoinbaseScripts OwnScripts() { return MakeCoinbaseScripts(kit::TestKey(1), kit::TestKey(3).GetP2PKHScript()); }
// Key 1 with key 2's script as its payout, so the miner script differs from the key's own script.
RealKeyPair KeyPayingElsewhere() {
  RealKeyPair k = kit::TestKey(1);
  k.script = kit::TestKey(2).GetP2PKHScript();
  return k;
}
CoinbaseScripts OtherPayoutScripts() { return MakeCoinbaseScripts(KeyPayingElsewhere(), kit::TestKey(3).GetP2PKHScript()); }

// Every built-in address must decode to a P2PKH script; an undecodable one would move its share as
// in the cases below.
TEST(TemplateSplit, BuiltInAddressesDecode) {
  const CoinbaseScripts s = OwnScripts();
  EXPECT_EQ(s.miner, s.own);
  for (const Bytes* b : {&s.pool, &s.vault, &s.endorsement}) EXPECT_TRUE(IsP2PKHScript(*b));
}

// Each case fixes height, supply, fees and script edits, and expects one ordered coinbase.
TEST(TemplateSplit, OutputsByCase) {
  auto none = [](CoinbaseScripts&) {};
  // Heights 100, 200, 300 and 400 and the reserve supply pay F + R to the vault alone. A cleared
  // script, or one equal to the miner's, folds its share into the miner output. Near the cap,
  // supply MAX_SUPPLY_UNITS - 1,000 mints only 1,000, so the vault gets 1,000 + F. With fees of
  // three times MAX_COINBASE_UNITS, the vault is cut so that the outputs sum to exactly
  // MAX_COINBASE_UNITS.
  const std::vector<SplitCase> cases = {
      {"ordinary", 5, 0, F, none,
       {{"miner", 95'129'375}, {"pool", 38'051'750}, {"vault", F + 38'051'750}, {"endorse", 19'025'876}}},
      {"no fees", 5, 0, 0, none,
       {{"miner", 95'129'375}, {"pool", 38'051'750}, {"vault", 38'051'750}, {"endorse", 19'025'876}}},
      {"supply at the threshold", 7, EMISSION_RESERVE_SUPPLY, F, none,
       {{"miner", 95'129'375}, {"pool", 38'051'750}, {"vault", F + 38'051'750}, {"endorse", 19'025'876}}},
      {"height 100", 100, 0, F, none, {{"vault", F + R}}},
      {"height 200", 200, 0, F, none, {{"vault", F + R}}},
      {"reserve supply", 7, EMISSION_RESERVE_SUPPLY + 1, F, none, {{"vault", F + R}}},
      {"pool address undecodable, no fallback", 5, 0, F, [](CoinbaseScripts& s) {
         // With no pool and no fallback, the miner takes 95,129,375 + 38,051,750 = 133,181,125.
         s.pool.clear();
         s.pool_fallback.clear();
       },
       {{"miner", 95'129'375 + 38'051'750}, {"vault", F + 38'051'750}, {"endorse", 19'025'876}}},
      {"pool address undecodable, fallback is the miner", 5, 0, F,
       [](CoinbaseScripts& s) {
         s.pool.clear();
         // A fallback equal to the miner gives the same outputs as having no fallback.
         s.pool_fallback = s.miner;
       },
       {{"miner", 95'129'375 + 38'051'750}, {"vault", F + 38'051'750}, {"endorse", 19'025'876}}},
      {"pool address undecodable, fallback used", 5, 0, F, [](CoinbaseScripts& s) { s.pool.clear(); },
       {{"miner", 95'129'375}, {"fallback", 38'051'750}, {"vault", F + 38'051'750}, {"endorse", 19'025'876}}},
      {"vault undecodable", 5, 0, F, [](CoinbaseScripts& s) { s.vault.clear(); },
       {{"miner", 95'129'375 + F + 38'051'750}, {"pool", 38'051'750}, {"endorse", 19'025'876}}},
      {"vault is the miner", 5, 0, F, [](CoinbaseScripts& s) { s.vault = s.miner; },
       {{"miner", 95'129'375 + F + 38'051'750}, {"pool", 38'051'750}, {"endorse", 19'025'876}}},
      {"endorsement undecodable", 5, 0, F, [](CoinbaseScripts& s) { s.endorsement.clear(); },
       {{"miner", 95'129'375 + 19'025'876}, {"pool", 38'051'750}, {"vault", F + 38'051'750}}},
      {"vault undecodable on a vault block", 300, 0, F, [](CoinbaseScripts& s) { s.vault.clear(); }, {{"", F + R}}},
      // Near and at the supply cap only what is left is minted; the fees
      // are paid out. Ten subsidies bound every coinbase.
      {"near the cap", 7, MAX_SUPPLY_UNITS - 1'000, F, none, {{"vault", 1'000 + F}}},
      {"at the cap", 7, MAX_SUPPLY_UNITS, F, none, {{"vault", F}}},
      {"at the cap without fees", 7, MAX_SUPPLY_UNITS, 0, none, {{"vault", 0}}},
      {"fees past ten subsidies", 5, 0, 3 * MAX_COINBASE_UNITS, none,
       {{"miner", 95'129'375},
        {"pool", 38'051'750},
        {"vault", MAX_COINBASE_UNITS - 95'129'375 - 38'051'750 - 19'025'876},
        {"endorse", 19'025'876}}},
  };
  for (const SplitCase& c : cases) {
    // Fresh scripts for each case, so one case's edits never reach the next.
    CoinbaseScripts s = OwnScripts();
    c.adjust(s);
    std::vector<std::pair<std::string, uint64_t>> got;
    // Pairs are compared in order, so output order is checked along with the amounts.
    for (const auto& [script, amount] : TemplateCoinbasePairs(c.height, c.supply, c.fees, s))
      got.emplace_back(LabelOf(s, script), amount);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// A distinct payout script adds an own-key output of 20,000 taken from the vault share: 38,051,750
// - 20,000 = 38,031,750, and the total stays R.
TEST(TemplateSplit, PayoutScriptOtherThanTheKeysOwnPaysTheKeyTwentyThousand) {
  const CoinbaseScripts s = OtherPayoutScripts();
  ASSERT_NE(s.miner, s.own);
  std::vector<std::pair<std::string, uint64_t>> got;
  for (const auto& [script, amount] : TemplateCoinbasePairs(5, 0, 0, s)) got.emplace_back(LabelOf(s, script), amount);
  const std::vector<std::pair<std::string, uint64_t>> want = {
      {"miner", 95'129'375}, {"pool", 38'051'750}, {"own", 20'000}, {"vault", 38'031'750}, {"endorse", 19'025'876}};
  EXPECT_EQ(got, want);
  uint64_t total = 0;
  for (const auto& p : got) total += p.second;
  EXPECT_EQ(total, R);
  // A vault block has no own-key share.
  EXPECT_EQ(TemplateCoinbasePairs(400, 0, F, s), (CoinbasePairs{{s.vault, F + R}}));
}

// -------------------------------------------------------------- carrier

TEST(Carrier, PushFormAndShapeByLength) {
  // Push prefix expected before the text. Lengths up to 75 use one length byte after 0x6a; from 76
  // a 0x4c byte comes first, then a one-byte length.
  struct Case {
    size_t len;
    Bytes prefix;
  };
  for (const Case& c : {Case{0, {0x6a, 0x00}}, Case{75, {0x6a, 0x4b}}, Case{76, {0x6a, 0x4c, 0x4c}},
                        Case{251, {0x6a, 0x4c, 0xfb}}}) {
    const std::string text(c.len, 'x');
    const Transaction tx = MakeTokenOpCarrier(text);
    ASSERT_EQ(tx.outputs.size(), 1u);
    Bytes want = c.prefix;
    want.insert(want.end(), text.begin(), text.end());
    EXPECT_EQ(tx.outputs[0].script_pubkey, want) << c.len;
    EXPECT_EQ(tx.outputs[0].value, 0u);
    ASSERT_EQ(tx.inputs.size(), 1u);
    EXPECT_TRUE(tx.inputs[0].IsNullPrevout());
    EXPECT_EQ(tx.inputs[0].sequence, 0xFFFFFFFFu);
    // The unlocking script is "tok:" plus the text. The 251-byte maximum gives 4 + 251 = 255
    // bytes, the most a one-byte length can express.
    EXPECT_EQ(std::string(tx.inputs[0].script_sig.begin(), tx.inputs[0].script_sig.end()), "tok:" + text);
    EXPECT_EQ(tx.version, 1);
    EXPECT_EQ(tx.locktime, 0u);
    EXPECT_TRUE(IsTokenOpTransaction(tx)) << c.len;
    // The ledgers read the text back from the output.
    bool considered = false;
    const Bytes payload = MempoolOpReturnPayload(tx.outputs[0].script_pubkey, considered);
    EXPECT_EQ(std::string(payload.begin(), payload.end()), text);
    // It has a byte form: the unlocking script fits its one-byte length.
    Transaction back;
    // Deserialize returns the bytes it consumed; matching the full size shows the whole
    // transaction parses back.
    EXPECT_EQ(Transaction::Deserialize(tx.Serialize(), 0, back), tx.Serialize().size());
  }
  // One byte past the limit throws invalid_argument with this exact message.
  try {
    MakeTokenOpCarrier(std::string(252, 'x'));
    FAIL() << "252 bytes accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Token operation too long (at most 251 bytes)");
  }
}

// ------------------------------------------------------------- MineOnly

// A regtest chain with a few blocks and a pool that checks against it.
class MineOnlyTest : public ::testing::Test {
 protected:
  // Genesis plus three blocks: the tip is at height 3, so each template mines height 4.
  void SetUp() override {
    h_.InsertGenesis();
    h_.MineBlocks(3);
  }
  // Bits of 0 leave the choice to MineOnly; the regtest test shows it then uses
  // REGTEST_FIXED_BITS.
  MiningResult Mine(std::vector<TokenOpData> ops = {}, uint32_t bits = 0, std::atomic<bool>* stop = nullptr) {
    return MineOnly(h_.chain, pool_, miner_, bits, stop, std::move(ops), {});
  }
  // Full checks: proof of work, the coinbase split, every transaction.
  void ExpectAccepted(const MiningResult& r) {
    // A failed ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(r.found);
    // Default options run the checks named above, so any fault in the template shows up as a
    // rejection reason.
    const BlockVerdict v = h_.chain.AcceptBlock(r.block, AcceptOptions{});
    EXPECT_TRUE(v.accepted) << RejectReasonText(v.reason) << " " << h_.err.Peek();
    EXPECT_EQ(h_.chain.TipHeight(), r.height);
  }
  // Amount of the first coinbase output paying the vault address, or 0 when none does.
  uint64_t VaultPaid(const Block& b) {
    const Bytes vault = AddressToScript(VAULT_ADDRESS);
    for (const auto& out : b.transactions[0].outputs)
      if (out.script_pubkey == vault) return out.value;
    return 0;
  }

  kit::ChainHarness h_;
  Mempool pool_;
  RealKeyPair miner_ = kit::TestKey(5);
};

// Without even a genesis there is no tip to build on: nothing is hashed and the block stays empty.
TEST(MineOnlyEmpty, EmptyChainFindsNothing) {
  kit::ChainHarness h;
  Mempool pool;
  const MiningResult r = MineOnly(h.chain, pool, kit::TestKey(5), 0, nullptr, {}, {});
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.hashes, 0u);
  EXPECT_TRUE(r.block.transactions.empty());
}

TEST_F(MineOnlyTest, RegtestBlockIsAcceptedWithEveryCheck) {
  const Block tip = h_.chain.Tip();
  const MiningResult r = Mine();
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.height, 4u);
  EXPECT_EQ(r.block.height, 4u);
  EXPECT_EQ(r.block.header.prev_hash, tip.GetHash());
  EXPECT_EQ(r.block.header.bits, REGTEST_FIXED_BITS);
  EXPECT_GE(r.hashes, 1u);
  // Nonces start at 0 and rise by one per hash, so a win on the n-th hash leaves nonce n - 1.
  EXPECT_EQ(r.block.header.nonce, r.hashes - 1);
  EXPECT_EQ(r.hash, mining::MurnHash(r.block.header.Serialize()));
  EXPECT_TRUE(HashBelowTarget(r.hash, MiningTarget(r.block.header.bits)));
  EXPECT_EQ(r.block.header.merkle_root, ComputeMerkleRoot(r.block.transactions));
  const Transaction& cb = r.block.transactions[0];
  EXPECT_EQ(std::string(cb.inputs[0].script_sig.begin(), cb.inputs[0].script_sig.end()), "Murn block 4");
  EXPECT_EQ(cb.outputs[0].script_pubkey, miner_.GetP2PKHScript());
  // The pool is empty, so the coinbase pays exactly one subsidy with no fees.
  EXPECT_EQ(cb.TotalOutput(), R);
  ExpectAccepted(r);
}

TEST_F(MineOnlyTest, HarderBitsSearchManyNoncesOfOneHeader) {
  // About one hash in 256 meets this target.
  const uint32_t bits = 0x2000ffff;
  const MiningResult r = Mine({}, bits);
  ASSERT_TRUE(r.found);
  EXPECT_GT(r.hashes, 1u);
  EXPECT_EQ(r.block.header.nonce, r.hashes - 1);
  EXPECT_EQ(r.block.header.bits, bits);
  EXPECT_EQ(r.hash, mining::MurnHash(r.block.header.Serialize()));
  EXPECT_TRUE(HashBelowTarget(r.hash, MiningTarget(bits)));
  // The search went past nonce 0, which misses.
  BlockHeader earlier = r.block.header;
  earlier.nonce = 0;
  EXPECT_FALSE(HashBelowTarget(mining::MurnHash(earlier.Serialize()), MiningTarget(bits)));
}

TEST_F(MineOnlyTest, UnusableCandidatesAreLeftOutWithTheirFees) {
  const auto coin = [&](uint64_t height) { return kit::SpendInput{h_.MinerCoin(height), h_.miner}; };
  const uint64_t v1 = h_.MinerCoin(1).value, v2 = h_.MinerCoin(2).value;
  // Pooled, then its coin is spent by a block the pool never hears of.
  const Transaction stale = kit::SignedSpend({coin(1)}, {kit::PayTo(kit::TestKey(7), v1 - 4'000)});
  const Transaction good = kit::SignedSpend({coin(2)}, {kit::PayTo(kit::TestKey(8), v2 - 3'000)});
  ASSERT_EQ(pool_.Add(stale, 0, 3, h_.chain), Mempool::Accepted);
  ASSERT_EQ(pool_.Add(good, 0, 3, h_.chain), Mempool::Accepted);
  h_.Mine({kit::SignedSpend({coin(1)}, {kit::PayTo(kit::TestKey(9), v1 - 1'000)})});

  // A coinbase-shaped entry cannot come through Add; put it in by hand with
  // the best rate.
  Transaction null_in;
  null_in.inputs.resize(1);
  null_in.inputs[0].prev_index = NULL_PREV_INDEX;
  null_in.inputs[0].script_sig = {'x', 'y'};
  null_in.outputs.push_back(kit::PayTo(kit::TestKey(7), 1));
  {
    // Written straight into the pool's indexes under its lock; rate_pos must hold the iterator of
    // the by_fee_rate_ entry so both maps stay in step.
    std::lock_guard lock(pool_.mutex_);
    MempoolEntry e;
    e.tx = null_in;
    e.fee = 777'777;
    // Highest rate in the pool, so assembly meets this entry first and must skip it.
    e.fee_rate = 1'000'000'000;
    e.size = null_in.Serialize().size();
    const std::string id = HashToHex(null_in.GetTxID());
    e.rate_pos = pool_.by_fee_rate_.emplace(e.fee_rate, id);
    pool_.entries_.emplace(id, std::move(e));
  }

  const MiningResult r = Mine();
  ASSERT_TRUE(r.found);
  ASSERT_EQ(r.block.transactions.size(), 2u);
  EXPECT_EQ(r.block.transactions[1].GetTxID(), good.GetTxID());
  // Only the good spend's 3,000 fee reaches the vault; the 4,000 and 777,777 fees of the skipped
  // entries do not.
  EXPECT_EQ(VaultPaid(r.block), 3'000 + VAULT_SHARE_UNITS);
  ExpectAccepted(r);
}

TEST_F(MineOnlyTest, CarriersFollowThePoolAndARepeatedTextRidesOnce) {
  const Transaction good = kit::SignedSpend({{h_.MinerCoin(2), h_.miner}}, {kit::PayTo(kit::TestKey(8), 1'000)});
  ASSERT_EQ(pool_.Add(good, 0, 3, h_.chain), Mempool::Accepted);
  TokenOpData a{"RAW_OPRETURN", "", "", "", 0.0, "ENDORSE|abc"};
  TokenOpData b{"TRANSFER", "WBTC", "from", "to", 1.5, "memo"};
  TokenOpData too_long{"RAW_OPRETURN", "", "", "", 0.0, std::string(252, 'z')};
  // Five ops give only two carriers: the second copies of a and b add nothing, and the 252-byte
  // text gets no carrier. token_ops_carried still reports 5.
  const MiningResult r = Mine({a, b, a, too_long, b});
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.token_ops_carried, 5u);
  ASSERT_EQ(r.block.transactions.size(), 4u);
  // Pool transactions come before carriers.
  EXPECT_EQ(r.block.transactions[1].GetTxID(), good.GetTxID());
  // a is raw text and is carried as-is; b is carried in its EncodeTokenOp text form.
  EXPECT_EQ(r.block.transactions[2].GetTxID(), MakeTokenOpCarrier(a).GetTxID());
  EXPECT_EQ(r.block.transactions[3].GetTxID(), MakeTokenOpCarrier(EncodeTokenOp(b)).GetTxID());
  ExpectAccepted(r);
}

TEST_F(MineOnlyTest, CarriersStopBeforeTheBlockIsFull) {
  // Short texts: the transaction count is the limit.
  std::vector<TokenOpData> ops;
  for (int i = 0; i < 4'200; ++i) ops.push_back(TokenOpData{"RAW_OPRETURN", "", "", "", 0.0, "op " + std::to_string(i)});
  MiningResult r = Mine(ops);
  ASSERT_TRUE(r.found);
  // 4,200 ops exceed the transaction limit, so the block fills to MAX_BLOCK_TXS with every slot
  // after the coinbase a carrier.
  EXPECT_EQ(r.block.transactions.size(), MAX_BLOCK_TXS);
  EXPECT_EQ(r.token_ops_carried, MAX_BLOCK_TXS - 1);
  ExpectAccepted(r);

  // Long texts: the bytes are the limit, with room left for the coinbase.
  ops.clear();
  for (int i = 0; i < 2'500; ++i) {
    // The leading index keeps each text distinct, so none is dropped as a repeat.
    std::string text = std::to_string(i) + " ";
    text.resize(MAX_TOKEN_OP_TEXT, 'L');
    ops.push_back(TokenOpData{"RAW_OPRETURN", "", "", "", 0.0, text});
  }
  r = Mine(ops);
  ASSERT_TRUE(r.found);
  EXPECT_LT(r.token_ops_carried, ops.size());
  EXPECT_EQ(r.block.transactions.size(), r.token_ops_carried + 1);
  uint64_t body = 0;
  for (const auto& tx : r.block.transactions) body += tx.Serialize().size();
  EXPECT_LE(body, MAX_BLOCK_TX_BYTES);
  // The fill stopped within 1,200 bytes of the room left after the coinbase reserve, so it ended
  // for lack of bytes and not earlier.
  EXPECT_GT(body + 2 * 600, MAX_BLOCK_TX_BYTES - ReservedBlockBytes(r.height, MakeCoinbaseScripts(miner_, {})));
  ExpectAccepted(r);
}

TEST_F(MineOnlyTest, APoolTransactionThatFillsTheBlockWaits) {
  // Pooled transactions of just under 1,000,000 bytes in all: with the
  // coinbase the block would be too large, so one of them waits. (No single
  // signed transaction comes near that size: its output scripts stop at
  // 255 bytes.)
  h_.MineBlocks(14);
  // Pays each given output 1 unit and sends the change back to the miner, leaving a fee of
  // 100,000.
  const auto spend = [&](uint64_t height, std::vector<TxOutput> outs) {
    const UTXO c = h_.MinerCoin(height);
    const uint64_t paid = outs.size();
    outs.push_back(kit::PayTo(h_.miner, c.value - paid - 100'000));
    return kit::SignedSpend({{c, h_.miner}}, outs);
  };
  const TxOutput wide{1, Bytes(MAX_SIGNED_OUTPUT_SCRIPT, 0x51)};
  // An output is an 8-byte value, a length prefix and its script. A script this long takes a
  // 3-byte length; one under 253 bytes takes one byte, hence the 9 + n sums below.
  const size_t wide_bytes = 8 + 3 + MAX_SIGNED_OUTPUT_SCRIPT;
  std::vector<Transaction> txs;
  size_t total = 0;
  // Coins from heights 2 to 15, each spent into wide outputs plus change.
  for (uint64_t height = 2; height < 16; ++height) {
    txs.push_back(spend(height, std::vector<TxOutput>(MAX_TX_OUTPUTS - 1, wide)));
    total += txs.back().Serialize().size();
  }
  // Byte budget left for the last spend's extra outputs after its bare form.
  size_t rest = 999'950 - total - spend(16, {}).Serialize().size();
  std::vector<TxOutput> outs;
  // Keeps at least 10 bytes for a final short output.
  for (; rest >= wide_bytes + 10; rest -= wide_bytes) outs.push_back(wide);
  // One or two outputs with a one-byte length take the rest.
  if (rest > 9 + 252) {
    outs.push_back(TxOutput{1, Bytes(100, 0x51)});
    rest -= 9 + 100;
  }
  outs.push_back(TxOutput{1, Bytes(rest - 9, 0x51)});
  txs.push_back(spend(16, outs));
  total += txs.back().Serialize().size();
  ASSERT_GT(total, 999'900u);
  ASSERT_LE(total, 1'000'000u);
  for (const auto& tx : txs) ASSERT_EQ(pool_.Add(tx, 0, 17, h_.chain), Mempool::Accepted);

  const MiningResult r = Mine();
  ASSERT_TRUE(r.found);
  // The coinbase plus 14 of the 15 pooled transactions makes 15 transactions.
  EXPECT_EQ(r.block.transactions.size(), txs.size());  // the coinbase and all but one
  ExpectAccepted(r);
}

// A clock 1,000 seconds behind the tip gives tip time + 1; a clock ahead of the tip is used as it
// is.
TEST_F(MineOnlyTest, TimeIsTheLaterOfTheClockAndTheTipPlusOne) {
  const uint32_t tip_time = h_.chain.Tip().header.time;
  h_.now = tip_time - 1'000;
  MiningResult r = Mine();
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.block.header.time, tip_time + 1);
  ExpectAccepted(r);

  h_.now = r.block.header.time + 500;
  r = Mine();
  ASSERT_TRUE(r.found);
  EXPECT_EQ(r.block.header.time, static_cast<uint32_t>(h_.now.load()));
}

// A target only an all-zero hash meets: the search runs until it is ended.
constexpr uint32_t kHopelessBits = 0x03000001;

TEST_F(MineOnlyTest, RaisedStopFlagEndsTheSearch) {
  // A flag already raised ends the call before any hash.
  std::atomic<bool> stop{true};
  MiningResult r = Mine({}, REGTEST_FIXED_BITS, &stop);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.hashes, 0u);

  stop = false;
  auto running = std::async(std::launch::async, [&] { return Mine({}, kHopelessBits, &stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  // Bounded wait, so a search that ignores the flag fails the test rather than hanging it.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  r = running.get();
  EXPECT_FALSE(r.found);
  // A stopped search reports no hashes and an empty block, even after running for a while.
  EXPECT_EQ(r.hashes, 0u);
  EXPECT_TRUE(r.block.transactions.empty());
}

TEST_F(MineOnlyTest, NewTipEndsTheSearch) {
  // The flag is never raised, so only the new tip can end this search.
  std::atomic<bool> never{false};
  auto running = std::async(std::launch::async, [&] { return Mine({}, kHopelessBits, &never); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  h_.MineBlocks(1);
  ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const MiningResult r = running.get();
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.hashes, 0u);
}

TEST(BlockRoom, VaultHeightsKeepRoomForTheLargestPoolPayout) {
  const RealKeyPair pool_key = kit::TestKey(4);
  const CoinbaseScripts s = MakeCoinbaseScripts(KeyPayingElsewhere(), pool_key.GetP2PKHScript());
  // 255 coins of the pool key paid out to 255 tallied scripts.
  Transaction payout;
  // Distinct previous outpoints for each of the MAX_TX_INPUTS inputs.
  for (uint32_t i = 0; i < MAX_TX_INPUTS; ++i) {
    TxInput in;
    in.prev_txid.fill(static_cast<uint8_t>(i));
    in.prev_index = i;
    payout.inputs.push_back(in);
  }
  for (uint32_t i = 0; i < MAX_TX_OUTPUTS; ++i) payout.outputs.push_back(kit::PayTo(kit::TestKey(100 + i), 1'000 + i));
  const Bytes pool_script = pool_key.GetP2PKHScript();
  // Each input is signed with the pool key over the payout transaction.
  for (uint32_t i = 0; i < MAX_TX_INPUTS; ++i)
    payout.inputs[i].script_sig = BuildScriptSig(pool_key.privkey, pool_key.pubkey, payout, i, pool_script);
  payout.InvalidateTxID();
  // A vault height must reserve at least the size of this largest pool payout beyond an ordinary
  // height.
  EXPECT_GE(ReservedBlockBytes(300, s) - ReservedBlockBytes(299, s), payout.Serialize().size());
  // Any coinbase either split pays fits the rest.
  const Transaction cb = Transaction::CreateProportionalCoinbase(
      TemplateCoinbasePairs(299, 0, F, s), "Murn block 18446744073709551615");
  EXPECT_GE(ReservedBlockBytes(299, s), cb.Serialize().size());
}

TEST(MiningTargetBits, ExpandsLikeTheChainAndFallsBackToAllOnes) {
  // Bits the chain accepts expand to the same target as CompactToTarget.
  EXPECT_EQ(MiningTarget(0x1f00ffff), *CompactToTarget(0x1f00ffff));
  EXPECT_EQ(MiningTarget(REGTEST_FIXED_BITS)[0], 0x7f);
  Bytes32 ones;
  ones.fill(0xFF);
  // Each of these bits values falls back to an all-0xFF target.
  for (uint32_t bits : {0x02008000u, 0x21008000u, 0x1f000000u, 0u}) EXPECT_EQ(MiningTarget(bits), ones) << bits;
}

}  // namespace
}  // namespace murn
