// Start-up replay against the raw cost of reading, decoding and checking the
// Merkle root of the same stored blocks; the peak memory of a process that
// only replays; live commits against five synced LevelDB batch writes.
// Run: bench_node_replay [--blocks=N] [benchmark flags].
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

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

// The child's side of BM_ReplayPeakMemory: opens the node on `dir`, replays
// `height` blocks and writes the peak resident set in kB before and after.
int ReplayOnly(const std::string& dir, uint64_t height) {
  uint64_t before = 0;
  {
    MurnNode node(MainnetConfig(), dir);
    before = PeakRssKb();
    std::ostringstream quiet;
    auto* old_out = std::cout.rdbuf(quiet.rdbuf());
    auto* old_err = std::cerr.rdbuf(quiet.rdbuf());
    node.ReplayChain(height);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    if (node.Chain().TipHeight() != height) return 1;
  }
  std::cout << before << " " << PeakRssKb() << "\n";
  return 0;
}

// Runs this executable as a replay-only process; false when it fails.
bool SpawnReplay(const std::string& dir, uint64_t height, uint64_t& before_kb, uint64_t& peak_kb) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string a1 = "--replay-only=" + dir;
    const std::string a2 = "--height=" + std::to_string(height);
    execl("/proc/self/exe", "bench_node_replay", a1.c_str(), a2.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  std::istringstream in(text);
  return static_cast<bool>(in >> before_kb >> peak_kb);
}

// A data directory holding g_blocks blocks, each after the second with a
// signed spend carrying an OP_RETURN staking operation.
struct StoredChain {
  kit::ScratchDir dir{"bench-node"};
  uint64_t stored_bytes = 0;

  StoredChain() {
    kit::ChainHarness h(kit::KitNet::MainLike);
    // Room for every block's time (60 s apart) below the future limit.
    h.now.store(kit::ChainHarness::kStartClock + 60 * g_blocks);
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
    t.Put("chain:supply", std::to_string(h.chain.IssuedSupply()));
    index.Write(t);
  }
};

StoredChain& Stored() {
  static StoredChain chain;
  return chain;
}

void BM_Replay(benchmark::State& state) {
  StoredChain& s = Stored();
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
    if (node->Chain().TipHeight() != g_blocks) state.SkipWithError("replay stopped early");
    node.reset();
    state.ResumeTiming();
  }
  state.counters["blocks/s"] =
      benchmark::Counter(static_cast<double>(g_blocks) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Replay)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A fresh process per run, so that nothing the benchmark itself built counts.
// The growth per 1,000 blocks is the slope between replays of half and all
// of the stored blocks, which leaves out the fixed part (code, store caches).
void BM_ReplayPeakMemory(benchmark::State& state) {
  StoredChain& s = Stored();
  uint64_t before_half = 0, peak_half = 0, before = 0, peak = 0;
  for (auto _ : state) {
    if (!SpawnReplay(s.dir.path(), g_blocks / 2, before_half, peak_half) ||
        !SpawnReplay(s.dir.path(), g_blocks, before, peak)) {
      state.SkipWithError("replay-only process failed");
      return;
    }
  }
  const double blocks_k = static_cast<double>(g_blocks) / 1000.0;
  const double growth_per_1k = static_cast<double>(peak - peak_half) / (blocks_k / 2.0);
  const double stored_per_1k = static_cast<double>(s.stored_bytes) / 1000.0 / blocks_k;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e3;
  state.counters["replay_growth_MB"] = static_cast<double>(peak - before) / 1e3;
  state.counters["growth_per_1k_blocks_kB"] = growth_per_1k;
  state.counters["stored_per_1k_blocks_kB"] = stored_per_1k;
  state.counters["growth_vs_stored"] = growth_per_1k / stored_per_1k;
}
BENCHMARK(BM_ReplayPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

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
BENCHMARK(BM_ReadDecodeMerkle)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LiveCommit(benchmark::State& state) {
  kit::ScratchDir dir("bench-node-live");
  MurnNode node(RegtestConfig(), dir.path());
  node.SetP2PPort(0);
  std::ostringstream quiet;
  auto* old = std::cout.rdbuf(quiet.rdbuf());
  node.WireDB();
  node.Chain().AddBlockDirect(CreateGenesisBlock(), true, false);
  std::cout.rdbuf(old);
  for (auto _ : state) {
    kit::BlockPlan plan;
    plan.skip_pow = true;
    const Block b = kit::MakeBlock(node.Chain(), plan);
    node.Chain().AcceptBlock(b, AcceptOptions{true, false, false});
  }
  state.counters["commits/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiveCommit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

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
BENCHMARK(BM_FiveSyncedBatches)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace murn

int main(int argc, char** argv) {
  const char* replay_dir = nullptr;
  uint64_t height = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--blocks=", 9) == 0) murn::g_blocks = std::strtoull(argv[i] + 9, nullptr, 10);
    if (std::strncmp(argv[i], "--replay-only=", 14) == 0) replay_dir = argv[i] + 14;
    if (std::strncmp(argv[i], "--height=", 9) == 0) height = std::strtoull(argv[i] + 9, nullptr, 10);
  }
  if (replay_dir) return murn::ReplayOnly(replay_dir, height);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
