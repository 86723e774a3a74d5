// Indexed balance and per-script look-ups against a full scan of the
// unspent set, at 1,000,000 outputs, and the index's memory per output.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <mutex>
#include <random>
#include <shared_mutex>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "core/hash.h"

namespace {

using namespace murn;

constexpr size_t kOutputs = 1'000'000;
constexpr size_t kScripts = 100'000;

// Builds a 25-byte script in the pay-to-public-key-hash layout whose 20-byte hash field holds i
// little-endian in its first 8 bytes and zeros after, so each distinct i gives a distinct script.
Bytes ScriptNo(size_t i) {
  Bytes s(25, 0);
  s[0] = 0x76;
  s[1] = 0xa9;
  s[2] = 0x14;
  for (size_t b = 0; b < 8; ++b) s[3 + b] = static_cast<uint8_t>(i >> (8 * b));
  s[23] = 0x88;
  s[24] = 0xac;
  return s;
}

// A chain whose unspent set holds kOutputs outputs over kScripts scripts;
// script 0 holds 100 of them.
Blockchain& Chain() {
  // Built once, on the first call, and shared by all the look-up benchmarks so none of them times
  // the million inserts; the chain lives until the process exits.
  static Blockchain* chain = [] {
    auto* c = new Blockchain();
    ChainTestAccess access(*c);
    // A fixed seed gives the same values and script choices on every run.
    std::mt19937_64 rng(1);
    for (size_t i = 0; i < kOutputs; ++i) {
      UTXO u;
      Bytes idx;
      AppendU64LE(idx, i);
      // Hashing the counter gives every output its own txid, so no two outpoints collide even
      // though vout only cycles 0 to 2.
      u.txid = Hash256d(idx);
      u.vout = static_cast<uint32_t>(i % 3);
      u.value = 1 + rng() % 1'000'000;
      // 1 + rng() % 99,999 falls in 1..99,999 and never picks script 0, so only the first 100
      // outputs land on it.
      u.script_pubkey = ScriptNo(i < 100 ? 0 : 1 + rng() % (kScripts - 1));
      access.AddUtxo(u);
    }
    return c;
  }();
  return *chain;
}

// Made once so the full-scan lambdas compare against the same bytes instead of rebuilding the
// script per output.
const Bytes& Target() {
  static const Bytes s = ScriptNo(0);
  return s;
}

void BM_GetBalance_Indexed(benchmark::State& state) {
  Blockchain& c = Chain();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetBalance(Target()));
}

void BM_GetBalance_FullScan(benchmark::State& state) {
  Blockchain& c = Chain();
  for (auto _ : state) {
    uint64_t sum = 0;
    // The scan visits and compares all 1,000,000 outputs to reach the sum the index answers
    // directly.
    c.VisitUtxos([&](const UTXO& u) {
      if (u.script_pubkey == Target()) sum += u.value;
    });
    benchmark::DoNotOptimize(sum);
  }
}

void BM_GetUTXOsForScript_Indexed(benchmark::State& state) {
  Blockchain& c = Chain();
  for (auto _ : state) benchmark::DoNotOptimize(c.GetUTXOsForScript(Target()));
}

void BM_GetUTXOsForScript_FullScan(benchmark::State& state) {
  Blockchain& c = Chain();
  for (auto _ : state) {
    std::vector<UTXO> out;
    c.VisitUtxos([&](const UTXO& u) {
      if (u.script_pubkey == Target()) out.push_back(u);
    });
    // The scan also pays for ordering its 100 matches by value, largest first.
    std::sort(out.begin(), out.end(), [](const UTXO& a, const UTXO& b) { return a.value > b.value; });
    benchmark::DoNotOptimize(out);
  }
}

// Heap held by an index of kOutputs outputs, per output.
void BM_IndexBytesPerOutput(benchmark::State& state) {
  std::vector<Bytes> scripts;
  for (size_t i = 0; i < kScripts; ++i) scripts.push_back(ScriptNo(i));
  double per_output = 0;
  for (auto _ : state) {
    // uordblks counts heap bytes currently allocated, so the difference after the build is what
    // the index holds; Iterations(1) keeps this to one build.
    const size_t before = mallinfo2().uordblks;
    auto* idx = new ScriptIndex();
    for (size_t i = 0; i < kOutputs; ++i) {
      Outpoint op;
      Bytes b;
      AppendU64LE(b, i);
      op.txid = Hash256d(b);
      op.vout = 0;
      // With i % kScripts each script gets 10 outputs, all vout 0 and value 1.
      idx->Add(scripts[i % kScripts], op, 1);
    }
    const size_t after = mallinfo2().uordblks;
    // For example, 48,000,000 bytes grown over the build would report 48 bytes per output.
    per_output = static_cast<double>(after - before) / kOutputs;
    delete idx;
  }
  state.counters["bytes_per_output"] = per_output;
}

BENCHMARK(BM_GetBalance_Indexed);
BENCHMARK(BM_GetBalance_FullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetUTXOsForScript_Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetUTXOsForScript_FullScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexBytesPerOutput)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
