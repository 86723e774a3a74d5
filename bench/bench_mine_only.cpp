// The template search's hash rate against bare MurnHash over the same
// headers, measured in one run: each iteration mines a template on a regtest
// chain (bits with about one hit in 512 hashes, a fresh clock second so the
// header differs) and then hashes as many nonces of the found header with
// nothing around the hash. Reports both rates and their ratio.
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>

#include "core/murn_hash.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "node/block_assembly.h"

namespace {

constexpr uint32_t kBits = 0x1f7fffff;

// Processor time of the (single-threaded) run, so that other load on the
// machine does not tilt one side.
double CpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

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
    const double t0 = CpuSeconds();
    const murn::MiningResult r = murn::MineOnly(h.chain, pool, miner, kBits, &stop, {}, {});
    const double t1 = CpuSeconds();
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
    const double t2 = CpuSeconds();
    hashes += r.hashes;
    mine_s += t1 - t0;
    bare_s += t2 - t1;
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
