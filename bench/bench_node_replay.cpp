// Start-up replay against the raw cost of reading, decoding and checking the
// Merkle root of the same stored blocks; live commits against five synced
// LevelDB batch writes. Run: bench_node_replay [--blocks=N] [benchmark flags].
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "core/hex.h"
#include "core/network_config.h"
#include "kit/block_maker.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/scratch_dir.h"
#include "kit/spends.h"
#include "node/murn_node.h"
#include "storage/keys.h"
#include "storage/leveldb_store.h"

namespace murn {
namespace {

uint64_t g_blocks = 10'000;

// Peak resident set of this process in kB.
uint64_t PeakRssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// A data directory holding g_blocks blocks, each after the second with a
// signed spend carrying an OP_RETURN staking operation.
struct StoredChain {
  kit::ScratchDir dir{"bench-node"};
  uint64_t stored_bytes = 0;

  StoredChain() {
    kit::ChainHarness h(kit::KitNet::MainLike);
    h.InsertGenesis();
    const RealKeyPair payee = kit::TestKey(1);
    for (uint64_t i = 1; i <= g_blocks; ++i) {
      kit::BlockPlan plan;
      if (i >= 2) {
        const UTXO coin = h.MinerCoin(i - 1);
        if (coin.script_pubkey == h.miner.GetP2PKHScript()) {
          plan.txs.push_back(kit::SignedSpend(
              {{coin, h.miner}},
              {kit::PayTo(payee, coin.value - 1000),
               TxOutput{0, kit::OpReturnScript("MURN_STAKE|LOCK|" + payee.address + "|1000000000|99999|T1")}}));
        }
      }
      h.Mine(plan);
    }
    const std::string db = dir.path() + "/db";
    for (const char* name : {"blocks", "utxo", "index"}) std::filesystem::create_directories(db + "/" + name);
    db::LevelDBStore blocks(db + "/blocks");
    db::LevelDBStore index(db + "/index");
    db::WriteBatch bb, ib;
    for (uint64_t i = 0; i <= g_blocks; ++i) {
      const Block b = h.chain.GetBlock(i);
      const Bytes bytes = b.Serialize();
      stored_bytes += bytes.size();
      const std::string hex = HashToHex(b.header.GetHash());
      bb.Put(db::BlockKey(hex), std::string(bytes.begin(), bytes.end()));
      ib.Put(db::HeightIndexKey(i), hex);
      if (bb.puts.size() == 1000 || i == g_blocks) {
        blocks.Write(bb);
        index.Write(ib);
        bb = {};
        ib = {};
      }
    }
    const Block tip = h.chain.Tip();
    db::WriteBatch t;
    t.Put("chain:tip", HashToHex(tip.header.GetHash()));
    t.Put("chain:height", std::to_string(g_blocks));
    t.Put("chain:supply", std::to_string(h.chain.issued_supply_.load()));
    index.Write(t);
  }
};

StoredChain& Stored() {
  static StoredChain chain;
  return chain;
}

void BM_Replay(benchmark::State& state) {
  StoredChain& s = Stored();
  const uint64_t rss_before = PeakRssKb();
  for (auto _ : state) {
    // Opening the stores and tearing the node down are not the replay.
    state.PauseTiming();
    auto node = std::make_unique<MurnNode>(MainnetConfig(), s.dir.path());
    std::ostringstream quiet;
    auto* old = std::cout.rdbuf(quiet.rdbuf());
    state.ResumeTiming();
    node->ReplayChain(g_blocks);
    state.PauseTiming();
    std::cout.rdbuf(old);
    if (node->chain_.tip_height_.load() != g_blocks) state.SkipWithError("replay stopped early");
    node.reset();
    state.ResumeTiming();
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(g_blocks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["stored_MB"] = static_cast<double>(s.stored_bytes) / 1e6;
  state.counters["peak_growth_MB"] = static_cast<double>(PeakRssKb() - rss_before) / 1e3;
  state.counters["peak_growth_per_1k_blocks_kB"] =
      static_cast<double>(PeakRssKb() - rss_before) * 1000.0 / static_cast<double>(g_blocks);
  state.counters["stored_per_1k_blocks_kB"] = static_cast<double>(s.stored_bytes) / static_cast<double>(g_blocks);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReadDecodeMerkle(benchmark::State& state) {
  StoredChain& s = Stored();
  for (auto _ : state) {
    // A store opened afresh, as the replay's node opens it.
    state.PauseTiming();
    auto db = std::make_unique<db::MurnDB>(s.dir.path() + "/db");
    state.ResumeTiming();
    for (uint64_t i = 0; i <= g_blocks; ++i) {
      auto hex = db->ReadHashAtHeight(i);
      auto bytes = db->ReadBlock(*TryParseHash(*hex));
      Block b;
      Block::Deserialize(*bytes, 0, b);
      benchmark::DoNotOptimize(ComputeMerkleRoot(b.transactions) == b.header.merkle_root);
    }
    state.PauseTiming();
    db.reset();
    state.ResumeTiming();
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(g_blocks + 1) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadDecodeMerkle)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LiveCommit(benchmark::State& state) {
  kit::ScratchDir dir("bench-node-live");
  MurnNode node(RegtestConfig(), dir.path());
  node.p2p_port_override_ = 0;
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  node.WireDB();
  node.chain_.AddBlockDirect(CreateGenesisBlock(), true, false);
  std::cout.rdbuf(old);
  for (auto _ : state) {
    kit::BlockPlan plan;
    plan.skip_pow = true;
    const Block b = kit::MakeBlock(node.chain_, plan);
    node.chain_.AcceptBlock(b, AcceptOptions{true, false, false});
  }
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveCommit)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FiveSyncedBatches(benchmark::State& state) {
  kit::ScratchDir dir("bench-node-sync");
  db::LevelDBStore store(dir.path());
  uint64_t n = 0;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      db::WriteBatch b;
      b.Put("k" + std::to_string(n++), std::string(300, 'x'));
      store.Write(b);
    }
  }
  state.counters["rounds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FiveSyncedBatches)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace murn

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--blocks=", 9) == 0) murn::g_blocks = std::strtoull(argv[i] + 9, nullptr, 10);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
