// Mempool admission, eviction, selection, the staleness sweep and the
// pending-payload questions, over a real chain.
#include "chain/mempool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "chain/blockchain.h"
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
  chain().on_commit_ = [this](const Block&, const SpentList&, const std::vector<UTXO>&) { pool_.RemoveStale(chain()); };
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

}  // namespace
}  // namespace murn
