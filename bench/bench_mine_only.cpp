// The template search's hash rate against bare MurnHash over the same
// headers, measured in one run: each iteration mines a template on a regtest
// chain (bits with about one hit in 512 hashes, a fresh clock second so the
// header differs) and then hashes as many nonces of the found header with
// nothing around the hash. Reports both rates and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/murn_hash.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "node/block_assembly.h"

namespace {

constexpr uint32_t kBits = 0x1f7fffff;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_MineOnlyAgainstBareMurnHash(benchmark::State& state) {
  murn::kit::ChainHarness h;
  h.InsertGenesis();
  h.MineBlocks(3);
  murn::Mempool pool;
  const murn::RealKeyPair miner = murn::kit::TestKey(5);
  std::atomic<bool> stop{false};

  uint64_t hashes = 0;
  double mine_s = 0, bare_s = 0;
  for (auto _ : state) {
    ++h.now;
    auto t0 = std::chrono::steady_clock::now();
    const murn::MiningResult r = murn::MineOnly(h.chain, pool, miner, kBits, &stop, {}, {});
    auto t1 = std::chrono::steady_clock::now();
    if (!r.found) {
      state.SkipWithError("no block found");
      return;
    }
    uint8_t header[murn::BLOCK_HEADER_SIZE];
    r.block.header.SerializeTo(header);
    for (uint32_t nonce = 0; nonce < r.hashes; ++nonce) {
      for (int i = 0; i < 4; ++i) header[76 + i] = static_cast<uint8_t>(nonce >> (8 * i));
      benchmark::DoNotOptimize(murn::mining::MurnHash(header, sizeof header));
    }
    auto t2 = std::chrono::steady_clock::now();
    hashes += r.hashes;
    mine_s += Seconds(t1 - t0);
    bare_s += Seconds(t2 - t1);
  }
  const double mine_rate = static_cast<double>(hashes) / mine_s;
  const double bare_rate = static_cast<double>(hashes) / bare_s;
  state.counters["hashes"] = static_cast<double>(hashes);
  state.counters["MineOnly_H/s"] = mine_rate;
  state.counters["MurnHash_H/s"] = bare_rate;
  state.counters["ratio"] = mine_rate / bare_rate;
}
BENCHMARK(BM_MineOnlyAgainstBareMurnHash)->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
