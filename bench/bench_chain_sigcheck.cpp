// Signature checks inside block acceptance against raw libsecp256k1
// parse-and-verify of the same (key, digest, signature) triples on one core
// (and on several at once), in one run; acceptance with the number of signature-checking threads the
// argument gives. With N threads the acceptance rate is to be read against
// N × the raw rate. CommitChain accepts a chain of blocks carrying 50
// signed spends each, the whole of acceptance and commit, for the speed-up
// of N threads over one.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <memory>
#include <vector>

#include "core/sighash.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace {

using namespace murn;

struct Triple {
  Bytes33 pub;
  Bytes32 digest;
  Bytes der;
};

// A chain whose tip holds fan-out transactions paying `coins` outputs to
// key 1, and a block spending them `inputs_per_tx` at a time. Deterministic:
// every fresh chain accepts the same block.
struct Scenario {
  size_t inputs_per_tx;
  size_t coins;
  Block block;
  std::vector<Triple> triples;

  std::unique_ptr<kit::ChainHarness> FreshChain(size_t workers = 1) const {
    auto h = std::make_unique<kit::ChainHarness>(kit::KitNet::Regtest, CheckpointTable{}, ChainRules().undo_window,
                                                 workers);
    h->InsertGenesis();
    const size_t fanouts = (coins + 249) / 250;
    h->MineBlocks(fanouts);
    const RealKeyPair k = kit::TestKey(1);
    std::vector<Transaction> txs;
    for (size_t f = 0; f < fanouts; ++f) {
      const UTXO c = h->MinerCoin(f + 1);
      const size_t n = std::min<size_t>(250, coins - f * 250);
      std::vector<TxOutput> outs(n, kit::PayTo(k, c.value / n));
      txs.push_back(kit::SignedSpend({{c, h->miner}}, outs));
    }
    h->Mine(txs);
    return h;
  }

  explicit Scenario(size_t per_tx, size_t n_coins) : inputs_per_tx(per_tx), coins(n_coins) {
    auto h = FreshChain();
    const Block tip = h->chain.Tip();
    const RealKeyPair k = kit::TestKey(1);
    std::vector<kit::SpendInput> pool;
    for (size_t t = 1; t < tip.transactions.size(); ++t) {
      for (uint32_t i = 0; i < tip.transactions[t].outputs.size(); ++i) {
        pool.push_back({kit::CoinOf(tip.transactions[t], i, tip.height), k});
      }
    }
    std::vector<Transaction> txs;
    for (size_t at = 0; at + inputs_per_tx <= pool.size(); at += inputs_per_tx) {
      std::vector<kit::SpendInput> ins(pool.begin() + static_cast<long>(at),
                                       pool.begin() + static_cast<long>(at + inputs_per_tx));
      uint64_t sum = 0;
      for (auto& in : ins) sum += in.coin.value;
      Transaction tx = kit::SignedSpend(ins, {kit::PayTo(kit::TestKey(2), sum)});
      for (uint32_t i = 0; i < ins.size(); ++i) {
        const Bytes& s = tx.inputs[i].script_sig;
        const size_t n = s[0];
        Triple tr;
        std::copy(s.begin() + static_cast<long>(n + 2), s.begin() + static_cast<long>(n + 35), tr.pub.begin());
        tr.digest = ComputeSighash(tx, i, ins[i].coin.script_pubkey);
        tr.der.assign(s.begin() + 1, s.begin() + static_cast<long>(n));
        triples.push_back(std::move(tr));
      }
      txs.push_back(std::move(tx));
    }
    kit::BlockPlan plan;
    plan.txs = std::move(txs);
    block = h->Make(plan);
    if (!h->Accept(block).accepted) throw std::runtime_error("benchmark block refused: " + h->err.Peek());
  }
};

const Scenario& TwoInput() {
  static const Scenario s(2, 2'000);
  return s;
}
const Scenario& Wide() {
  static const Scenario s(255, 2'040);
  return s;
}

// Times `accept` on a fresh chain with the argument's pool size per
// iteration; making and destroying the chain are not timed.
template <class Fresh, class Accept>
void TimeOnFreshChains(benchmark::State& state, const Fresh& fresh, const Accept& accept) {
  const auto workers = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<kit::ChainHarness> h = fresh(workers);
    state.ResumeTiming();
    const bool ok = accept(h->chain);
    state.PauseTiming();
    if (!ok) state.SkipWithError("refused");
    h.reset();
    state.ResumeTiming();
  }
  state.counters["threads"] = static_cast<double>(workers);
}

void AcceptBlock(benchmark::State& state, const Scenario& sc) {
  TimeOnFreshChains(
      state, [&](size_t workers) { return sc.FreshChain(workers); },
      [&](Blockchain& chain) { return chain.AddBlockDirect(sc.block, false, false); });
  state.counters["sigs_per_s"] =
      benchmark::Counter(static_cast<double>(sc.triples.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void RawVerify(benchmark::State& state, const Scenario& sc) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_VERIFY);
  for (auto _ : state) {
    int good = 0;
    for (const Triple& t : sc.triples) {
      secp256k1_pubkey pub;
      secp256k1_ecdsa_signature sig;
      good += secp256k1_ec_pubkey_parse(ctx, &pub, t.pub.data(), t.pub.size()) &&
              secp256k1_ecdsa_signature_parse_der(ctx, &sig, t.der.data(), t.der.size()) &&
              (secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig), true) &&
              secp256k1_ecdsa_verify(ctx, &sig, t.digest.data(), &pub);
    }
    if (good != static_cast<int>(sc.triples.size())) state.SkipWithError("bad triple");
    benchmark::DoNotOptimize(good);
  }
  // Each thread's count over the iterations of all of them, averaged: the
  // threads' summed rate.
  state.counters["sigs_per_s"] = benchmark::Counter(
      static_cast<double>(sc.triples.size()),
      benchmark::Counter::Flags(benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kAvgThreads));
  secp256k1_context_destroy(ctx);
}

void BM_AcceptBlock_1000x2in(benchmark::State& s) { AcceptBlock(s, TwoInput()); }
void BM_RawVerify_1000x2in(benchmark::State& s) { RawVerify(s, TwoInput()); }
void BM_AcceptBlock_8x255in(benchmark::State& s) { AcceptBlock(s, Wide()); }
void BM_RawVerify_8x255in(benchmark::State& s) { RawVerify(s, Wide()); }

// Blocks of 50 one-input spends, each block spending coins the chain's
// fan-out block made, accepted one after the other with proof of work.
struct ChainOfSpends {
  static constexpr size_t kBlocks = 20;
  static constexpr size_t kSpends = 50;
  std::vector<Block> blocks;

  std::unique_ptr<kit::ChainHarness> FreshChain(size_t workers) const {
    auto h = std::make_unique<kit::ChainHarness>(kit::KitNet::Regtest, CheckpointTable{}, ChainRules().undo_window,
                                                 workers);
    h->InsertGenesis();
    h->MineBlocks(kBlocks * kSpends / 250);
    std::vector<Transaction> fans;
    for (size_t f = 0; f < kBlocks * kSpends / 250; ++f) {
      const UTXO c = h->MinerCoin(f + 1);
      fans.push_back(kit::SignedSpend({{c, h->miner}}, std::vector<TxOutput>(250, kit::PayTo(kit::TestKey(1), 1'000))));
    }
    h->Mine(fans);
    return h;
  }

  ChainOfSpends() {
    auto h = FreshChain(1);
    const Block fan_block = h->chain.Tip();
    std::vector<kit::SpendInput> coins;
    for (size_t t = 1; t < fan_block.transactions.size(); ++t) {
      for (uint32_t i = 0; i < 250; ++i) {
        coins.push_back({kit::CoinOf(fan_block.transactions[t], i, fan_block.height), kit::TestKey(1)});
      }
    }
    for (size_t b = 0; b < kBlocks; ++b) {
      kit::BlockPlan plan;
      for (size_t s = 0; s < kSpends; ++s) {
        plan.txs.push_back(kit::SignedSpend({coins[b * kSpends + s]}, {kit::PayTo(kit::TestKey(2), 1'000)}));
      }
      blocks.push_back(h->Mine(plan));
    }
  }
};

const ChainOfSpends& SpendChain() {
  static const ChainOfSpends c;
  return c;
}

void CommitChain(benchmark::State& state, bool tx_checks) {
  const ChainOfSpends& c = SpendChain();
  TimeOnFreshChains(
      state, [&](size_t workers) { return c.FreshChain(workers); },
      [&](Blockchain& chain) {
        bool ok = true;
        for (const Block& b : c.blocks) ok = chain.AddBlockDirect(b, false, !tx_checks) && ok;
        return ok;
      });
  state.counters["blocks_per_s"] =
      benchmark::Counter(static_cast<double>(c.blocks.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CommitChain_20x50spends(benchmark::State& s) { CommitChain(s, true); }
// The same without the transaction section: what no pool size speeds up.
void BM_CommitChain_20x50spends_NoTxChecks(benchmark::State& s) { CommitChain(s, false); }

void PoolSizes(benchmark::internal::Benchmark* b) {
  for (int n : {1, 2, 4, 8}) b->Arg(n);
  b->ArgName("threads");
}

// Real time: the rates of a pool's threads count against the wall clock.
// The raw verify on 2, 4 and 8 threads at once (rates summed over them) is
// what the machine gives that many independent verifiers: shared or boosted
// cores give less than that many times the one-thread rate.
BENCHMARK(BM_RawVerify_1000x2in)->ThreadRange(1, 8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AcceptBlock_1000x2in)->Apply(PoolSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawVerify_8x255in)->ThreadRange(1, 8)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_AcceptBlock_8x255in)->Apply(PoolSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CommitChain_20x50spends)->Apply(PoolSizes)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CommitChain_20x50spends_NoTxChecks)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
