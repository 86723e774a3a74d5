// Signature checks inside block acceptance against raw libsecp256k1
// parse-and-verify of the same (key, digest, signature) triples, in one run.
// Acceptance verifies on the calling thread: one thread.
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

  std::unique_ptr<kit::ChainHarness> FreshChain() const {
    auto h = std::make_unique<kit::ChainHarness>();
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

void AcceptBlock(benchmark::State& state, const Scenario& sc) {
  for (auto _ : state) {
    state.PauseTiming();
    auto h = sc.FreshChain();
    state.ResumeTiming();
    const bool ok = h->chain.AddBlockDirect(sc.block, false, false);
    state.PauseTiming();
    if (!ok) state.SkipWithError("refused");
    h.reset();
    state.ResumeTiming();
  }
  state.counters["sigs_per_s"] =
      benchmark::Counter(static_cast<double>(sc.triples.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = 1;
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
  state.counters["sigs_per_s"] =
      benchmark::Counter(static_cast<double>(sc.triples.size()), benchmark::Counter::kIsIterationInvariantRate);
  secp256k1_context_destroy(ctx);
}

void BM_AcceptBlock_1000x2in(benchmark::State& s) { AcceptBlock(s, TwoInput()); }
void BM_RawVerify_1000x2in(benchmark::State& s) { RawVerify(s, TwoInput()); }
void BM_AcceptBlock_8x255in(benchmark::State& s) { AcceptBlock(s, Wide()); }
void BM_RawVerify_8x255in(benchmark::State& s) { RawVerify(s, Wide()); }

BENCHMARK(BM_AcceptBlock_1000x2in)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawVerify_1000x2in)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AcceptBlock_8x255in)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawVerify_8x255in)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
