// The pool's JSON with a full tally table over a pool key holding 100,000
// coins, against listing those coins with GetUTXOsForScript.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>

#include "chain/chain_test_access.h"
#include "core/hex.h"
#include "core/network_config.h"
#include "kit/keys.h"
#include "kit/scratch_dir.h"
#include "node/comine_pool.h"
#include "node/comine_pool_test_access.h"
#include "node/murn_node.h"

namespace murn {
namespace {

// Number of coins that pay the pool key, which both benchmarks below work over.
constexpr uint32_t kCoins = 100'000;

struct PoolSetup {
  kit::ScratchDir dir{"bench-comine"};
  std::unique_ptr<MurnNode> node;
  Bytes pool_script;

  // Builds a node in a scratch directory, sets its pool key, adds the coins straight into the
  // chain and fills the tally table to MAX_COMINE_TALLIES entries.
  PoolSetup() {
    node = std::make_unique<MurnNode>(RegtestConfig(), dir.path());
    const RealKeyPair pool = kit::TestKey(50, false);
    pool_script = pool.GetP2PKHScript();
    node->CoMining().SetPoolKey(pool);
    for (uint32_t i = 0; i < kCoins; ++i) {
      UTXO c;
      // The index goes into the txid's first four bytes, so every coin is distinct. Values run
      // from 1,000 up to 100,999.
      WriteU32LE(c.txid.data(), i);
      c.value = 1'000 + i;
      c.script_pubkey = pool_script;
      ChainTestAccess(node->Chain()).AddUtxo(c);
    }
    CominePoolTestAccess tallies(node->CoMining());
    Bytes s = kit::TestKey(1, false).GetP2PKHScript();
    for (uint32_t i = 0; i < MAX_COMINE_TALLIES; ++i) {
      // Bytes 3 and 4 of a P2PKH script are the first two bytes of its key hash. Writing the
      // index's low two bytes there gives each tally its own script; for example, i = 300 gives
      // 0x2C and 0x01. Counts run from 1 to 97.
      s[3] = static_cast<uint8_t>(i);
      s[4] = static_cast<uint8_t>(i >> 8);
      tallies.PutTally(MurnNode::ComineTally{BytesToHex(s), s, 1 + i % 97});
    }
  }
};

PoolSetup& Setup() {
  // Built once, on first use, and shared by both benchmarks, so the setup falls outside their
  // timed loops.
  static PoolSetup setup;
  return setup;
}

void BM_PoolInfoJson(benchmark::State& state) {
  MurnNode& n = *Setup().node;
  size_t bytes = 0;
  for (auto _ : state) {
    std::string j = n.GetPoolInfoJSON();
    bytes = j.size();
    benchmark::DoNotOptimize(j);
  }
  // Reports the size of the last JSON, which shows how much output the full tally table produces.
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PoolInfoJson)->Unit(benchmark::kMillisecond);

void BM_UTXOsForPoolScript(benchmark::State& state) {
  PoolSetup& s = Setup();
  for (auto _ : state) {
    auto coins = s.node->Chain().GetUTXOsForScript(s.pool_script);
    benchmark::DoNotOptimize(coins);
  }
}
BENCHMARK(BM_UTXOsForPoolScript)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murn

BENCHMARK_MAIN();
