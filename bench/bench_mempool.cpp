// Mempool admission of signed two-input spends against raw libsecp256k1
// verification of the same signatures in the same run, and block selection
// from a full pool.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include <memory>
#include <vector>

#include "chain/mempool.h"
#include "core/sighash.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace {

using namespace murn;

// A chain holding `coins` outputs of key 1, made by fan-out spends of
// miner coins, 250 outputs each.
struct Coins {
  std::unique_ptr<kit::ChainHarness> h;
  std::vector<kit::SpendInput> coins;
};

// Example: count 2,000 gives fanouts = 8. Eight blocks are mined first so that miner coins exist
// at heights 1..8. One more block then holds eight spends of 250 outputs each.
Coins MakeCoins(size_t count) {
  Coins c;
  c.h = std::make_unique<kit::ChainHarness>();
  c.h->InsertGenesis();
  const size_t fanouts = (count + 249) / 250;
  c.h->MineBlocks(fanouts);
  const RealKeyPair k = kit::TestKey(1);
  std::vector<Transaction> txs;
  for (size_t f = 0; f < fanouts; ++f) {
    const UTXO coin = c.h->MinerCoin(f + 1);
    // Integer division; any remainder of coin.value / 250 is left as fee.
    std::vector<TxOutput> outs(250, kit::PayTo(k, coin.value / 250));
    txs.push_back(kit::SignedSpend({{coin, c.h->miner}}, outs));
  }
  const Block b = c.h->Mine(txs);
  // Starts at 1 to skip the coinbase at index 0.
  for (size_t t = 1; t < b.transactions.size(); ++t) {
    for (uint32_t i = 0; i < 250; ++i) c.coins.push_back({kit::CoinOf(b.transactions[t], i, b.height), k});
  }
  // Trims the last fan-out's surplus when count is not a multiple of 250.
  c.coins.resize(count);
  return c;
}

// Pays the inputs' sum minus `fee` to key 2; fee must not exceed that sum.
Transaction PayOut(const std::vector<kit::SpendInput>& ins, uint64_t fee) {
  uint64_t in = 0;
  for (const auto& i : ins) in += i.coin.value;
  return kit::SignedSpend(ins, {kit::PayTo(kit::TestKey(2), in - fee)});
}

constexpr size_t kSpends = 1000;

// 2,000 coins paired as 2i and 2i + 1, so no two of the 1,000 spends share a coin.
struct AdmissionSet {
  Coins c = MakeCoins(2 * kSpends);
  std::vector<Transaction> txs;
  AdmissionSet() {
    for (size_t i = 0; i < kSpends; ++i) txs.push_back(PayOut({c.coins[2 * i], c.coins[2 * i + 1]}, 1000));
  }
};

// A static instance, built once and shared by the admission and raw-verify runs.
AdmissionSet& Admission() {
  static AdmissionSet s;
  return s;
}

void BM_MempoolAddTwoInputSpends(benchmark::State& state) {
  AdmissionSet& s = Admission();
  for (auto _ : state) {
    state.PauseTiming();
    // Creating and destroying the pool are untimed, so each pass times only the 1,000 additions
    // into an empty pool.
    auto pool = std::make_unique<Mempool>();
    state.ResumeTiming();
    for (const auto& tx : s.txs) {
      if (pool->Add(tx, 0, 1, s.c.h->chain) != Mempool::Accepted) std::abort();
    }
    state.PauseTiming();
    pool.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSpends));
}
BENCHMARK(BM_MempoolAddTwoInputSpends)->Unit(benchmark::kMillisecond);

// The same 2 × kSpends signatures: parse key, parse DER, normalise, verify.
void BM_RawVerifySameSignatures(benchmark::State& state) {
  AdmissionSet& s = Admission();
  struct Triple {
    Bytes33 pub;
    Bytes32 digest;
    Bytes der;
  };
  std::vector<Triple> triples;
  for (const auto& tx : s.txs) {
    for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
      const Bytes& sig = tx.inputs[i].script_sig;
      // sig[0] is the length n of the first push. Bytes 1..n-1 are taken as DER, leaving that
      // push's last byte out. The 33-byte key starts at n + 2, after one more length byte.
      const size_t n = sig[0];
      Triple t;
      std::copy(sig.begin() + static_cast<long>(n + 2), sig.begin() + static_cast<long>(n + 35), t.pub.begin());
      t.der.assign(sig.begin() + 1, sig.begin() + static_cast<long>(n));
      // coins[0]'s script serves every input, since every coin pays key 1.
      t.digest = ComputeSighash(tx, i, s.c.coins[0].coin.script_pubkey);
      triples.push_back(std::move(t));
    }
  }
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  for (auto _ : state) {
    for (const auto& t : triples) {
      secp256k1_pubkey pub;
      secp256k1_ecdsa_signature sig;
      int ok = secp256k1_ec_pubkey_parse(ctx, &pub, t.pub.data(), t.pub.size()) &&
               secp256k1_ecdsa_signature_parse_der(ctx, &sig, t.der.data(), t.der.size());
      if (ok) {
        // secp256k1_ecdsa_verify rejects high-S signatures, so each one is normalised to low-S
        // first.
        secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
        ok = secp256k1_ecdsa_verify(ctx, &sig, t.digest.data(), &pub);
      }
      if (!ok) std::abort();
    }
  }
  secp256k1_context_destroy(ctx);
  // Items are transactions (two signatures each), as in the admission run.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSpends));
}
BENCHMARK(BM_RawVerifySameSignatures)->Unit(benchmark::kMillisecond);

void BM_SelectFromFullPool(benchmark::State& state) {
  // Static coins and pool, filled only on the first run and reused by later ones.
  static Coins c = MakeCoins(MEMPOOL_MAX_ENTRIES);
  static Mempool pool;
  if (pool.entries_.empty()) {
    for (size_t i = 0; i < c.coins.size(); ++i) {
      // Spread the rates so the walk is not one run of equals.
      if (pool.Add(PayOut({c.coins[i]}, 1000 + 7 * (i % 97)), 0, 1, c.h->chain) != Mempool::Accepted) std::abort();
    }
  }
  size_t got = 0;
  for (auto _ : state) {
    auto txs = pool.GetBlockTransactionsWithFees(999, 1'000'000);
    got = txs.size();
    benchmark::DoNotOptimize(txs.data());
  }
  // Pool size and the last selection's count are reported as counters.
  state.counters["pool"] = static_cast<double>(pool.entries_.size());
  state.counters["selected"] = static_cast<double>(got);
}
BENCHMARK(BM_SelectFromFullPool)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
