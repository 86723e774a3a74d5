// Mempool admission, eviction, selection, the staleness sweep and the
// pending-payload questions, over a real chain.
#include "chain/mempool.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "chain/blockchain.h"
#include "chain/mempool_memory.h"
#include "core/hash.h"
#include "core/address.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::SpendInput;

std::string Id(const Transaction& tx) { return HashToHex(tx.GetTxID()); }

// A spend of `coins` to TestKey(9), with a fee such that the fee rate is
// exactly `rate` (fee = size × rate / 1000) or the fee is `fixed_fee`, and
// padded with zero-value OP_RETURN outputs so that the byte form takes
// `size` bytes when asked.
struct SpendSpec {
  std::vector<SpendInput> coins;
  std::optional<uint64_t> rate;
  uint64_t fixed_fee;
  std::optional<size_t> size;
  std::vector<TxOutput> extra;
};

// Zero-value OP_RETURN outputs adding exactly `bytes` (0 or at least 10) to
// the byte form; no script is longer than a signature may cover.
std::vector<TxOutput> Padding(size_t bytes) {
  constexpr size_t kMaxScript = 252;  // the byte form's length stays one byte
  if (bytes > 0 && bytes < 10) throw std::logic_error("no output is that small");
  const size_t n = (bytes + 8 + 1 + kMaxScript - 1) / (8 + 1 + kMaxScript);
  size_t script_bytes = bytes - 9 * n;
  std::vector<TxOutput> outs;
  for (size_t i = 0; i < n; ++i) {
    const size_t len = script_bytes / (n - i);
    Bytes script(len, 'p');
    script[0] = 0x6a;
    outs.push_back(TxOutput{0, script});
    script_bytes -= len;
  }
  return outs;
}

Transaction Spend(std::vector<SpendInput> coins, std::optional<uint64_t> rate = std::nullopt, uint64_t fixed_fee = 1000,
                  std::optional<size_t> size = std::nullopt, std::vector<TxOutput> extra = {}) {
  const SpendSpec plan{std::move(coins), rate, fixed_fee, size, std::move(extra)};
  uint64_t in = 0;
  for (const auto& c : plan.coins) in += c.coin.value;
  size_t pad = 0;
  uint64_t fee = plan.fixed_fee;
  for (int round = 0; round < 200; ++round) {
    std::vector<TxOutput> outs{kit::PayTo(kit::TestKey(9), in - fee)};
    for (const auto& e : plan.extra) outs.push_back(e);
    for (auto& p : Padding(pad)) outs.push_back(std::move(p));
    Transaction tx = kit::SignedSpend(plan.coins, {});
    // A new lock time each round gives a new signature, so that a length
    // that flips between two values cannot stall the search.
    tx.outputs = outs;
    tx.locktime = static_cast<uint32_t>(round);
    kit::SignAll(tx, plan.coins);
    const size_t size = tx.Serialize().size();
    bool settled = true;
    if (plan.size && size != *plan.size) {
      pad = pad + *plan.size - size;
      settled = false;
    }
    if (plan.rate && fee != size * *plan.rate / 1000 + (size * *plan.rate % 1000 ? 1 : 0)) {
      fee = size * *plan.rate / 1000 + (size * *plan.rate % 1000 ? 1 : 0);
      settled = false;
    }
    if (settled) return tx;
  }
  throw std::runtime_error("spend did not settle");
}

class MempoolTest : public kit::ChainFixture {
 protected:
  void SetUp() override {
    ChainFixture::SetUp();
    h().MineBlocks(12);
  }
  SpendInput Coin(uint64_t height) { return SpendInput{h().MinerCoin(height), h().miner}; }
  Mempool::AddResult Add(const Transaction& tx) { return pool_.Add(tx, 1000, 12, chain()); }

  Mempool pool_;
};

TEST_F(MempoolTest, DuplicateLeavesTheFirstEntry) {
  const Transaction tx = Spend({Coin(1)});
  ASSERT_EQ(Add(tx), Mempool::Accepted);
  const MempoolEntry first = pool_.entries_.at(Id(tx));
  EXPECT_EQ(first.fee, 1000u);  // computed, whatever the caller said
  EXPECT_EQ(first.height, 12u);
  EXPECT_EQ(pool_.Add(tx, 999999, 3, chain()), Mempool::Duplicate);
  ASSERT_EQ(pool_.entries_.size(), 1u);
  const MempoolEntry& now = pool_.entries_.at(Id(tx));
  EXPECT_EQ(now.fee, first.fee);
  EXPECT_EQ(now.height, 12u);
  EXPECT_EQ(now.time, first.time);
  EXPECT_EQ(pool_.total_bytes_, first.size);
  EXPECT_TRUE(pool_.Has(Id(tx)));
}

TEST_F(MempoolTest, FeeIsComputedFromTheSpentOutputs) {
  // Inputs equal to outputs: no fee, whatever the caller states.
  Transaction zero = Spend({Coin(1)}, std::nullopt, 0);
  EXPECT_EQ(pool_.Add(zero, 1'000'000, 12, chain()), Mempool::FeeTooLow);
  // A fee of 1 pays for up to 1,000 bytes.
  const Transaction at1000 = Spend({Coin(2)}, std::nullopt, 1, 1000);
  const Transaction at1001 = Spend({Coin(3)}, std::nullopt, 1, 1001);
  ASSERT_EQ(at1000.Serialize().size(), 1000u);
  ASSERT_EQ(at1001.Serialize().size(), 1001u);
  EXPECT_EQ(Add(at1000), Mempool::Accepted);
  EXPECT_EQ(Add(at1001), Mempool::FeeTooLow);
  EXPECT_EQ(pool_.entries_.at(Id(at1000)).fee_rate, 1u);
  EXPECT_EQ(pool_.entries_.size(), 1u);
}

TEST_F(MempoolTest, DoubleSpendIsFoundBeforeTheChain) {
  const Transaction a = Spend({Coin(1)});
  const Transaction b = Spend({Coin(1)}, std::nullopt, 2000);
  ASSERT_EQ(Add(a), Mempool::Accepted);
  EXPECT_EQ(Add(b), Mempool::DoubleSpend);
  // Mined without a sweep: the coin is gone from the chain, and the pool
  // still answers from its own set first.
  h().Mine({a});
  EXPECT_EQ(Add(b), Mempool::DoubleSpend);
}

TEST_F(MempoolTest, PooledOutputsAreNotSpendable) {
  const Transaction a = Spend({Coin(1)});
  ASSERT_EQ(Add(a), Mempool::Accepted);
  const Transaction child = Spend({SpendInput{kit::CoinOf(a, 0), kit::TestKey(9)}});
  EXPECT_EQ(Add(child), Mempool::Invalid);
}

TEST_F(MempoolTest, RefusedShapes) {
  // A block output only a non-P2PKH script can claim.
  kit::BlockPlan plan;
  const Bytes anyone{0x51};
  auto outs = kit::SplitCoinbase(13, BLOCK_REWARD_UNITS, h().miner.GetP2PKHScript());
  outs.back().value -= 5000;
  outs.push_back(TxOutput{5000, anyone});
  plan.coinbase_outputs = outs;
  const Block b13 = h().Mine(plan);
  const UTXO odd = kit::CoinOf(b13.transactions[0], static_cast<uint32_t>(outs.size() - 1), 13);

  Transaction coinbase_shaped;
  coinbase_shaped.inputs.push_back(TxInput{Bytes32{}, NULL_PREV_INDEX, {0x01, 0x02}, 0xFFFFFFFF});
  coinbase_shaped.outputs.push_back(kit::PayTo(kit::TestKey(9), 1000));

  Transaction null_beside_real = Spend({Coin(2)});
  null_beside_real.inputs.push_back(TxInput{Bytes32{}, NULL_PREV_INDEX, {}, 0xFFFFFFFF});
  null_beside_real.InvalidateTxID();

  Transaction non_p2pkh;
  non_p2pkh.inputs.push_back(TxInput{odd.txid, odd.vout, {0x01, 0x01}, 0xFFFFFFFF});
  non_p2pkh.outputs.push_back(kit::PayTo(kit::TestKey(9), 4000));

  Transaction too_big = Spend({Coin(3)});
  too_big.outputs.push_back(TxOutput{0, Bytes(9'000, 0x6a)});
  for (int i = 0; i < 120; ++i) too_big.outputs.push_back(TxOutput{0, Bytes(9'000, 0x6a)});
  too_big.InvalidateTxID();

  const struct {
    const char* name;
    Transaction tx;
  } rows[] = {
      {"token carrier", kit::TokenCarrier("MURN_TOKEN|x")},
      {"coinbase shape", coinbase_shaped},
      {"null input beside a real one", null_beside_real},
      {"non-P2PKH spend", non_p2pkh},
      {"over 1,000,000 bytes", too_big},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Add(row.tx), Mempool::Invalid);
    EXPECT_TRUE(pool_.entries_.empty());
    EXPECT_TRUE(pool_.spent_.empty());
    EXPECT_EQ(pool_.total_bytes_, 0u);
  }
}

TEST_F(MempoolTest, PolicyRefusesWhatBlocksAccept) {
  const kit::ScriptSigFault faults[] = {kit::ScriptSigFault::HighS, kit::ScriptSigFault::HashType02,
                                        kit::ScriptSigFault::TrailingByte};
  uint64_t height = 1;
  for (const auto fault : faults) {
    SCOPED_TRACE(static_cast<int>(fault));
    const SpendInput coin = Coin(height++);
    Transaction tx = Spend({coin});
    kit::SpoilScriptSig(tx, 0, fault, coin);
    EXPECT_EQ(Add(tx), Mempool::Invalid);
    EXPECT_TRUE(pool_.entries_.empty());
    EXPECT_NO_THROW(h().Mine({tx}));
  }
}

TEST_F(MempoolTest, SelectionOrderAndFit) {
  // Rates descending with sizes 600, 500, 300.
  const Transaction t600 = Spend({Coin(1)}, 3000, 0, 600);
  const Transaction t500 = Spend({Coin(2)}, 2000, 0, 500);
  const Transaction t300 = Spend({Coin(3)}, 1000, 0, 300);
  for (const auto* t : {&t600, &t500, &t300}) ASSERT_EQ(Add(*t), Mempool::Accepted);
  auto got = pool_.GetBlockTransactions(10, 1000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Id(got[0]), Id(t600));
  EXPECT_EQ(Id(got[1]), Id(t300));
  EXPECT_TRUE(pool_.GetBlockTransactions(0, 1000).empty());
  const auto with_fees = pool_.GetBlockTransactionsWithFees(1, 1'000'000);
  ASSERT_EQ(with_fees.size(), 1u);
  EXPECT_EQ(with_fees[0].second, pool_.entries_.at(Id(t600)).fee);

  // Two equal rates: the newer first.
  Mempool pool;
  const Transaction older = Spend({Coin(4)}, 1000);
  const Transaction newer = Spend({Coin(5)}, 1000);
  ASSERT_EQ(pool.Add(older, 0, 0, chain()), Mempool::Accepted);
  ASSERT_EQ(pool.Add(newer, 0, 0, chain()), Mempool::Accepted);
  ASSERT_EQ(pool.entries_.at(Id(older)).fee_rate, pool.entries_.at(Id(newer)).fee_rate);
  got = pool.GetBlockTransactions(2, 1'000'000);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(Id(got[0]), Id(newer));
  EXPECT_EQ(Id(got[1]), Id(older));
}

TEST_F(MempoolTest, SweepDropsSpentEntriesAndFreesTheirOutpoints) {
  const SpendInput c1 = Coin(1), c2 = Coin(2);
  const Transaction pooled = Spend({c1, c2});
  const Transaction other = Spend({Coin(3)});
  ASSERT_EQ(Add(pooled), Mempool::Accepted);
  ASSERT_EQ(Add(other), Mempool::Accepted);
  // A block spends c1 elsewhere.
  h().Mine({Spend({c1}, std::nullopt, 5000)});
  pool_.RemoveStale(chain());
  EXPECT_FALSE(pool_.Has(Id(pooled)));
  EXPECT_TRUE(pool_.Has(Id(other)));
  EXPECT_FALSE(pool_.spent_.count(UTXOKey(c2.coin.txid, c2.coin.vout)));
  EXPECT_EQ(pool_.spent_.size(), 1u);
  EXPECT_EQ(pool_.by_fee_rate_.size(), 1u);
  EXPECT_EQ(pool_.total_bytes_, pool_.entries_.at(Id(other)).size);
  // The freed coin can be pooled again.
  EXPECT_EQ(Add(Spend({c2})), Mempool::Accepted);
}

TEST_F(MempoolTest, PendingPayloads) {
  const std::string a = kit::TestKey(1).address;
  auto with_payload = [&](uint64_t height, const Bytes& script) {
    return Spend({Coin(height)}, std::nullopt, 1000, std::nullopt, {TxOutput{0, script}});
  };
  // An OP_PUSHDATA2 push (no longer than a signed output script may be).
  Bytes pushdata2{0x6a, 0x4d, 200, 0x00};
  pushdata2.resize(pushdata2.size() + 200, 'V');
  ASSERT_EQ(Add(with_payload(1, pushdata2)), Mempool::Accepted);
  EXPECT_FALSE(pool_.HasPendingOpReturn("VVV"));

  ASSERT_EQ(Add(with_payload(2, kit::OpReturnScript("MURN_VALIDATOR|REGISTER|x"))), Mempool::Accepted);
  EXPECT_TRUE(pool_.HasPendingOpReturn("MURN_VALIDATOR|REGISTER|"));
  EXPECT_FALSE(pool_.HasPendingOpReturn("MURN_VALIDATOR|DEREGISTER|"));

  ASSERT_EQ(Add(with_payload(3, kit::OpReturnScript("MURN_STAKE|LOCK|" + a + "|250000000|9000|T1"))),
            Mempool::Accepted);
  uint64_t h = 4;
  for (const char* bad : {"abc", "-1", " 5", ""}) {
    ASSERT_EQ(Add(with_payload(h++, kit::OpReturnScript("MURN_STAKE|LOCK|" + a + "|" + bad + "|9000|T1"))),
              Mempool::Accepted);
  }
  EXPECT_EQ(pool_.GetPendingStakeUnits(a), 250'000'000u);
  EXPECT_EQ(pool_.GetPendingStakeUnits(kit::TestKey(2).address), 0u);
  // Amounts that together pass 64 bits stop at the top.
  ASSERT_EQ(Add(with_payload(h++, kit::OpReturnScript("MURN_STAKE|LOCK|" + a + "|18446744073709551615"))),
            Mempool::Accepted);
  EXPECT_EQ(pool_.GetPendingStakeUnits(a), UINT64_MAX);
}

TEST(MempoolPayload, ReadsDirectPushesAndPushdata1Only) {
  bool considered = false;
  EXPECT_EQ(MempoolOpReturnPayload({0x6a, 0x02, 'a', 'b'}, considered), (Bytes{'a', 'b'}));
  EXPECT_TRUE(considered);
  EXPECT_TRUE(MempoolOpReturnPayload({0x6a, 0x03, 'a'}, considered).empty());
  EXPECT_FALSE(considered);
  EXPECT_EQ(MempoolOpReturnPayload({0x6a, 0x4c, 0x01, 'z'}, considered), Bytes{'z'});
  EXPECT_TRUE(considered);
  EXPECT_TRUE(MempoolOpReturnPayload({0x6a, 0x4c}, considered).empty());
  EXPECT_TRUE(considered);
  EXPECT_TRUE(MempoolOpReturnPayload({0x6a, 0x4d, 0x01, 0x00, 'z'}, considered).empty());
  EXPECT_TRUE(considered);
  EXPECT_TRUE(MempoolOpReturnPayload({0x6a}, considered).empty());
  EXPECT_FALSE(considered);
  EXPECT_STREQ(Mempool::ResultToString(Mempool::DoubleSpend), "double_spend");
  EXPECT_STREQ(Mempool::ResultToString(static_cast<Mempool::AddResult>(9)), "unknown");
}

// Coins of one key, enough to fill the pool: two fan-out blocks.
std::vector<SpendInput> FanOut(kit::ChainHarness& h, size_t count) {
  const RealKeyPair key = kit::TestKey(7);
  const SpendInput seed{h.MinerCoin(1), h.miner};
  const size_t per_tx = 250;
  const size_t txs = (count + per_tx - 1) / per_tx;
  std::vector<TxOutput> first;
  for (size_t i = 0; i < txs; ++i) first.push_back(kit::PayTo(key, seed.coin.value / (txs + 1)));
  const Transaction root = kit::SignedSpend({seed}, first);
  h.Mine({root});
  std::vector<Transaction> level;
  std::vector<SpendInput> coins;
  for (uint32_t i = 0; i < txs; ++i) {
    const UTXO c = kit::CoinOf(root, i);
    std::vector<TxOutput> outs;
    for (size_t k = 0; k < per_tx; ++k) outs.push_back(kit::PayTo(key, c.value / (per_tx + 1)));
    level.push_back(kit::SignedSpend({SpendInput{c, key}}, outs));
    for (uint32_t k = 0; k < per_tx; ++k) coins.push_back(SpendInput{kit::CoinOf(level.back(), k), key});
  }
  h.Mine(level);
  coins.resize(count);
  return coins;
}

TEST_F(MempoolTest, FullPoolEvictsOnlyForAHigherRate) {
  const auto coins = FanOut(h(), MEMPOOL_MAX_ENTRIES + 2);
  std::string oldest;
  for (size_t i = 0; i < MEMPOOL_MAX_ENTRIES; ++i) {
    const Transaction tx = Spend({coins[i]}, 1000);
    ASSERT_EQ(Add(tx), Mempool::Accepted) << i;
    if (i == 0) oldest = Id(tx);
  }
  ASSERT_EQ(pool_.entries_.size(), MEMPOOL_MAX_ENTRIES);
  const uint64_t lowest = pool_.by_fee_rate_.begin()->first;
  ASSERT_EQ(lowest, 1000u);

  const Transaction equal = Spend({coins[MEMPOOL_MAX_ENTRIES]}, 1000);
  EXPECT_EQ(Add(equal), Mempool::Full);
  EXPECT_EQ(pool_.entries_.size(), MEMPOOL_MAX_ENTRIES);
  EXPECT_TRUE(pool_.Has(oldest));

  const Transaction higher = Spend({coins[MEMPOOL_MAX_ENTRIES + 1]}, 1001);
  EXPECT_EQ(Add(higher), Mempool::Accepted);
  EXPECT_EQ(pool_.entries_.size(), MEMPOOL_MAX_ENTRIES);
  EXPECT_FALSE(pool_.Has(oldest));
  EXPECT_TRUE(pool_.Has(Id(higher)));
  EXPECT_FALSE(pool_.spent_.count(UTXOKey(coins[0].coin.txid, coins[0].coin.vout)));
  EXPECT_EQ(pool_.by_fee_rate_.size(), MEMPOOL_MAX_ENTRIES);
}

// Admissions race blocks whose commit hook sweeps the pool.
TEST_F(MempoolTest, AdmissionsAndSweepsAlongsideCommits) {
  const auto coins = FanOut(h(), 400);
  chain().SetCommitHook([this](const Block&, const SpentList&, const std::vector<UTXO>&) { pool_.RemoveStale(chain()); });
  std::vector<Transaction> txs;
  for (const auto& c : coins) txs.push_back(Spend({c}));

  std::atomic<bool> done{false};
  std::thread miner([&] {
    // Each block confirms a slice of the spends, so the sweeps have work.
    for (size_t i = 0; i < 8; ++i) {
      std::vector<Transaction> block_txs(txs.begin() + static_cast<long>(i * 25),
                                         txs.begin() + static_cast<long>(i * 25 + 25));
      h().Mine(block_txs);
    }
    done = true;
  });
  std::vector<std::thread> adders;
  std::atomic<int> accepted{0};
  for (int t = 0; t < 3; ++t) {
    adders.emplace_back([&, t] {
      for (size_t i = static_cast<size_t>(t); i < txs.size(); i += 3) {
        if (pool_.Add(txs[i], 1000, 0, chain()) == Mempool::Accepted) ++accepted;
        (void)pool_.GetBlockTransactions(10, 100'000);
      }
    });
  }
  for (auto& a : adders) a.join();
  miner.join();
  pool_.RemoveStale(chain());
  EXPECT_TRUE(done);
  EXPECT_GT(accepted.load(), 0);
  // Nothing left in the pool spends a coin the chain no longer has.
  std::lock_guard lock(pool_.mutex_);
  for (const auto& [id, e] : pool_.entries_) {
    for (const auto& in : e.tx.inputs) EXPECT_TRUE(chain().GetUTXO(in.prev_txid, in.prev_index)) << id;
  }
  uint64_t bytes = 0;
  for (const auto& [id, e] : pool_.entries_) bytes += e.size;
  EXPECT_EQ(bytes, pool_.total_bytes_);
}

// --- Refusals a block would make, and their cost. ---

// The per-transaction rules of block acceptance hold in the pool, so no
// pooled transaction can make a template unacceptable.
TEST_F(MempoolTest, PoolRefusesWhatABlockRefusesForOneTransaction) {
  const struct {
    const char* name;
    size_t op_return_bytes;
    Mempool::AddResult pool;
    RejectReason block;
  } rows[] = {
      {"OP_RETURN of 255 bytes", 255, Mempool::Accepted, RejectReason::None},
      // Past what the signature digest can commit to.
      {"OP_RETURN of 256 bytes", 256, Mempool::Invalid, RejectReason::TxValidateFailed},
      {"OP_RETURN of 259 bytes", 259, Mempool::Invalid, RejectReason::TxValidateFailed},
  };
  uint64_t height = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes script(row.op_return_bytes, 0x00);
    script[0] = 0x6a;
    const Transaction tx = Spend({Coin(height++)}, std::nullopt, 1000, std::nullopt, {TxOutput{0, script}});
    EXPECT_EQ(Add(tx), row.pool);
    EXPECT_EQ(pool_.Has(Id(tx)), row.pool == Mempool::Accepted);
    kit::BlockPlan plan;
    plan.txs = {tx};
    EXPECT_EQ(h().Accept(h().Make(plan)).reason, row.block);
  }
  // The OP_RETURN limit on its own, as blocks apply it after verification.
  Transaction long_op = Spend({Coin(height)});
  long_op.outputs.push_back(TxOutput{0, Bytes(259, 0x6a)});
  EXPECT_EQ(TransactionRuleFault(long_op), RejectReason::OpReturnTooLarge);
  long_op.outputs.back().script_pubkey.resize(258);
  EXPECT_EQ(TransactionRuleFault(long_op), RejectReason::None);
}

// A bad signature next to any cheaper fault is refused for that fault
// without a signature check; only the signature refusal, a malformed
// unlocking script and an output script too long to sign over are marked
// as a sender's misbehaviour.
TEST_F(MempoolTest, CheapRefusalsComeBeforeAnySignature) {
  h().MineBlocks(17);
  const SpendInput pooled = Coin(1);
  ASSERT_EQ(Add(Spend({pooled})), Mempool::Accepted);
  enum Fault { None, ZeroFee, HighS, TrailingByte, HashType02, DoubleSpend, UnknownInput, KeyMarker20, LongScript };
  const struct {
    const char* name;
    Fault fault;
    Mempool::AddResult result;
    bool bad_script;
    uint64_t checks;
  } rows[] = {
      {"zero fee", ZeroFee, Mempool::FeeTooLow, false, 0},
      {"high S on the last input", HighS, Mempool::Invalid, false, 0},
      {"trailing byte", TrailingByte, Mempool::Invalid, false, 0},
      {"hash type 2", HashType02, Mempool::Invalid, false, 0},
      {"double spend of a pooled coin", DoubleSpend, Mempool::DoubleSpend, false, 0},
      {"unknown input", UnknownInput, Mempool::Invalid, false, 0},
      {"malformed unlocking script", KeyMarker20, Mempool::Invalid, true, 0},
      {"output script of 256 bytes", LongScript, Mempool::Invalid, true, 0},
      {"only the bad signature", None, Mempool::Invalid, true, 3},
  };
  uint64_t height = 2;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SpendInput> coins{Coin(height), Coin(height + 1), Coin(height + 2)};
    height += 3;
    if (row.fault == DoubleSpend) coins[0] = pooled;
    Transaction tx = Spend(coins, std::nullopt, row.fault == ZeroFee ? 0 : 1000);
    if (row.fault == UnknownInput) {
      tx.inputs[0].prev_txid[0] ^= 1;
      kit::SignAll(tx, coins);
    }
    // The last input's signature is the bad one, as a flood would make it.
    kit::SpoilScriptSig(tx, 2, kit::ScriptSigFault::FlippedSignature, coins[2]);
    const kit::ScriptSigFault extra[] = {kit::ScriptSigFault::HighS, kit::ScriptSigFault::TrailingByte,
                                         kit::ScriptSigFault::HashType02, kit::ScriptSigFault::KeyMarker20};
    if (row.fault >= HighS && row.fault <= HashType02) kit::SpoilScriptSig(tx, 1, extra[row.fault - HighS], coins[1]);
    if (row.fault == KeyMarker20) kit::SpoilScriptSig(tx, 1, extra[3], coins[1]);
    if (row.fault == LongScript) {
      tx.outputs.push_back(TxOutput{1, Bytes(256, 0x51)});
      tx.InvalidateTxID();
    }
    const uint64_t before = pool_.SignatureChecks();
    const Mempool::Admission a = pool_.Admit(tx, 12, chain());
    EXPECT_EQ(a.result, row.result);
    EXPECT_EQ(a.bad_script, row.bad_script);
    EXPECT_EQ(pool_.SignatureChecks() - before, row.checks);
    EXPECT_EQ(pool_.entries_.size(), 1u);
  }
}

// A transaction refused as invalid is answered from memory until a block
// arrives; refusals that depend on the pool (room, conflicts) are not kept.
TEST_F(MempoolTest, RefusedIdsAreRememberedUntilABlock) {
  const SpendInput coin = Coin(1);
  Transaction bad = Spend({coin});
  kit::SpoilScriptSig(bad, 0, kit::ScriptSigFault::FlippedSignature, coin);
  const uint64_t base = pool_.SignatureChecks();
  EXPECT_TRUE(pool_.Admit(bad, 12, chain()).bad_script);
  EXPECT_TRUE(pool_.Knows(Id(bad)));
  for (int i = 0; i < 3; ++i) {
    const Mempool::Admission again = pool_.Admit(bad, 12, chain());
    EXPECT_EQ(again.result, Mempool::Invalid);
    EXPECT_TRUE(again.repeat);
    EXPECT_FALSE(again.bad_script);
  }
  EXPECT_EQ(pool_.SignatureChecks() - base, 1u);

  // Spending an output that only a later block creates.
  const Transaction parent = Spend({Coin(2)});
  const Transaction child = Spend({SpendInput{kit::CoinOf(parent, 0), kit::TestKey(9)}});
  EXPECT_EQ(Add(child), Mempool::Invalid);
  EXPECT_TRUE(pool_.WasRefused(Id(child)));
  h().Mine({parent});
  pool_.RemoveStale(chain());
  EXPECT_FALSE(pool_.Knows(Id(bad)));
  EXPECT_EQ(Add(child), Mempool::Accepted);

  const Transaction conflict = Spend({SpendInput{kit::CoinOf(parent, 0), kit::TestKey(9)}}, std::nullopt, 2000);
  EXPECT_EQ(Add(conflict), Mempool::DoubleSpend);
  EXPECT_FALSE(pool_.WasRefused(Id(conflict)));
}

// Signatures are checked outside the lock, so two admissions of spends of
// one coin race past each other's checks: exactly one may win.
TEST_F(MempoolTest, ConcurrentConflictsAdmitOne) {
  const auto coins = FanOut(h(), 40);
  for (const auto& c : coins) {
    const Transaction a = Spend({c}, std::nullopt, 1000);
    const Transaction b = Spend({c}, std::nullopt, 2000);
    std::atomic<int> go{0};
    Mempool::AddResult ra{}, rb{};
    std::thread ta([&] {
      ++go;
      while (go < 2) {
      }
      ra = Add(a);
    });
    std::thread tb([&] {
      ++go;
      while (go < 2) {
      }
      rb = Add(b);
    });
    ta.join();
    tb.join();
    EXPECT_EQ((ra == Mempool::Accepted) + (rb == Mempool::Accepted), 1);
    EXPECT_TRUE(ra == Mempool::DoubleSpend || rb == Mempool::DoubleSpend);
  }
  EXPECT_EQ(pool_.entries_.size(), coins.size());
  EXPECT_EQ(pool_.spent_.size(), coins.size());
}

// --- A full pool under churn. ---

// A pooled stand-in of `inputs` inputs for filling the pool without
// coins: every input names an outpoint of its own.
Transaction Filler(uint32_t serial, size_t inputs) {
  Transaction tx;
  for (size_t i = 0; i < inputs; ++i) {
    TxInput in;
    in.prev_txid = Hash256d(Bytes{static_cast<uint8_t>(serial), static_cast<uint8_t>(serial >> 8),
                                  static_cast<uint8_t>(serial >> 16), static_cast<uint8_t>(i)});
    in.prev_index = static_cast<uint32_t>(i);
    in.script_sig.assign(107, 0x30);
    tx.inputs.push_back(in);
  }
  tx.outputs.push_back(kit::PayTo(kit::TestKey(9), 1000));
  return tx;
}

TEST_F(MempoolTest, EvictionRaisesTheFloorAndChurnStops) {
  int64_t now = 1'800'000'000;
  pool_.clock_ = [&now] { return now; };
  for (uint32_t i = 0; i < MEMPOOL_MAX_ENTRIES; ++i) {
    const Transaction f = Filler(i, 1);
    ASSERT_EQ(pool_.InsertUnchecked(f, f.Serialize().size(), 12), Mempool::Accepted) << i;  // rate 1000
  }
  EXPECT_EQ(pool_.MinFeeRate(), MIN_RELAY_FEE_RATE);

  // Newcomers paying a little more per kB than the cheapest pooled rate:
  // the first one evicts, and the floor then stands a whole incremental
  // rate above what it evicted. 1,000-byte spends, so that rates are exact.
  const auto coins = FanOut(h(), 8);
  const auto at = [&](size_t coin, uint64_t rate) { return Add(Spend({coins[coin]}, rate, 0, 1000)); };
  EXPECT_EQ(at(0, 1001), Mempool::Accepted);
  EXPECT_EQ(pool_.MinFeeRate(), 1000u + INCREMENTAL_RELAY_FEE_RATE);
  const struct {
    uint64_t rate;
    Mempool::AddResult verdict;
  } churn[] = {{1001, Mempool::FeeTooLow}, {1005, Mempool::FeeTooLow}, {1050, Mempool::FeeTooLow},
               {1999, Mempool::FeeTooLow}, {2000, Mempool::Full}};
  for (size_t i = 0; i < std::size(churn); ++i) EXPECT_EQ(at(1 + i, churn[i].rate), churn[i].verdict) << churn[i].rate;
  EXPECT_EQ(pool_.entries_.size(), MEMPOOL_MAX_ENTRIES);
  // An honest spend at the fee rate a full pool suggests (0.0001 coin per
  // kB) still gets in, and evicting a 1000 leaves the floor where it is.
  EXPECT_EQ(at(6, 10'000), Mempool::Accepted);
  EXPECT_EQ(pool_.MinFeeRate(), 2000u);

  // Half-life of ten minutes, down to the relay fee.
  const struct {
    int64_t after;
    uint64_t floor;
  } decay[] = {{300, 1414}, {600, 1000}, {1200, 500}, {6000, 1}, {60000, 1}};
  const int64_t raised = now;
  for (const auto& d : decay) {
    now = raised + d.after;
    EXPECT_EQ(pool_.MinFeeRate(), d.floor) << d.after;
  }
  // Once it has decayed, a spend at the floor's rate is taken again.
  EXPECT_EQ(at(7, 1001), Mempool::Accepted);
}

TEST(FeeFloor, RisesOnlyAboveItsDecayedValue) {
  FeeFloor f;
  EXPECT_EQ(f.Current(0), MIN_RELAY_FEE_RATE);
  f.Raise(800, 100);
  f.Raise(500, 150);  // below the current floor: no effect
  EXPECT_EQ(f.Current(100 + 600), 400u);
  f.Raise(500, 700);  // above the decayed 400: restarts from 500
  EXPECT_EQ(f.Current(700), 500u);
  EXPECT_EQ(f.Current(1300), 250u);
}

// This process's resident size in KiB, from /proc/self/status.
[[maybe_unused]] uint64_t SelfRssKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  }
  return 0;
}

// 255-input transactions take far more memory decoded than on the wire;
// the cap holds for what the pool takes in memory.
TEST_F(MempoolTest, MemoryOfWideTransactionsCountsAgainstTheCap) {
  uint32_t serial = 0;
  const Transaction probe = Filler(serial, MAX_TX_INPUTS);
  EXPECT_GT(PooledEntryMemory(probe), 2 * probe.Serialize().size());

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const auto heap = [] { return static_cast<int64_t>(mallinfo2().uordblks); };
  const int64_t heap_before = heap();
  const uint64_t rss_before = SelfRssKb();
#endif
  for (;; ++serial) {
    const Transaction f = Filler(serial, MAX_TX_INPUTS);
    if (pool_.InsertUnchecked(f, f.Serialize().size(), 12) != Mempool::Accepted) break;
  }
  const uint64_t memory = pool_.MemoryUsage();
  std::printf("[pool] %u wide entries: %.1f MiB serialized, %.1f MiB counted\n", serial,
              static_cast<double>(pool_.total_bytes_) / (1 << 20), static_cast<double>(memory) / (1 << 20));
  EXPECT_LE(memory, MEMPOOL_MAX_BYTES);
  EXPECT_GT(memory, MEMPOOL_MAX_BYTES - 2 * PooledEntryMemory(probe));
  EXPECT_LT(pool_.total_bytes_, MEMPOOL_MAX_BYTES / 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  const int64_t held = heap() - heap_before;
  std::printf("[pool] heap held %.1f MiB, RSS +%.1f MiB\n", static_cast<double>(held) / (1 << 20),
              static_cast<double>(SelfRssKb() - rss_before) / 1024);
  EXPECT_NEAR(static_cast<double>(memory), static_cast<double>(held), 0.1 * static_cast<double>(held));
  EXPECT_LT((SelfRssKb() - rss_before) * 1024, MEMPOOL_MAX_BYTES * 13 / 10);
#endif
  // Removal gives every counted byte back.
  {
    std::lock_guard lock(pool_.mutex_);
    while (!pool_.entries_.empty()) pool_.RemoveInternal(pool_.entries_.begin()->first);
  }
  EXPECT_EQ(pool_.MemoryUsage(), 0u);
  EXPECT_TRUE(pool_.spent_.empty());
}

}  // namespace
}  // namespace murn
