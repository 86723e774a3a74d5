// Block persistence: the four synced writes of the commit order against the
// same bytes as one synced batch per block, and the memory three open
// stores take.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/hex.h"
#include "storage/keys.h"
#include "storage/leveldb_store.h"
#include "storage/murn_db.h"
#include "tests/kit/scratch_dir.h"
#include "tests/kit/storage_blocks.h"

namespace {

using namespace murn;

constexpr size_t kOutputsPerBlock = 2000;
constexpr int kBlocks = 60;

// Chained blocks of about 2,000 outputs, each spending outputs of earlier ones.
const std::vector<kit::BlockChanges>& Blocks() {
  // Built once, on the first call, as a function-local static; every later call returns the same
  // vector.
  static const std::vector<kit::BlockChanges> blocks = [] {
    std::vector<kit::BlockChanges> out;
    std::vector<UTXO> spendable;
    Bytes32 prev{};
    for (int h = 0; h < kBlocks; ++h) {
      out.push_back(kit::MakeStorageBlock(prev, static_cast<uint64_t>(h), kOutputsPerBlock, &spendable));
      // Each block's header hash becomes the next block's prev, chaining heights 0 to 59.
      prev = out.back().block.header.GetHash();
      const auto& created = out.back().created;
      // Only the first eight created outputs of each block join the spendable list that later
      // blocks draw on, so each block must create at least eight.
      spendable.insert(spendable.end(), created.begin(), created.begin() + 8);
    }
    return out;
  }();
  return blocks;
}

// Shared between benchmarks: BM_OneBatchPerBlock reads g_commit_rate, which is non-zero only once
// BM_CommitOrder has run in the same process.
double g_commit_rate = 0, g_batch_rate = 0;

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test. stol skips the spaces after the tag and stops at the unit, so "VmRSS:   1234
    // kB" gives 1234; the function returns -1 when the file or the line is missing.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Resident memory added by opening the node's three stores, and what the
// stores add while the blocks are written and read back (write buffers
// filling, block caches warming). Registered first, so that the heap holds
// no freed memory for the stores to reuse.
void BM_ThreeOpenStoresMemory(benchmark::State& state) {
  long opened = 0, written = 0;
  for (auto _ : state) {
    kit::ScratchDir dir("murn-bench");
    long before = ResidentKiB();
    db::MurnDB db(dir / "db");
    opened = ResidentKiB() - before;
    // Fetched after the open figure and before the second baseline, so building the blocks the
    // first time counts in neither figure.
    const auto& blocks = Blocks();
    before = ResidentKiB();
    for (const auto& c : blocks) {
      const Bytes32 hash = c.block.header.GetHash();
      db.StoreBlock(c.block);
      db.StoreUtxoChanges(c.created, c.spent);
      db.WriteBlockIndex(HashToHex(hash), c.block.height, c.block.header.bits);
      db.WriteChainTip(hash, c.block.height, 0);
    }
    // Reading every block back falls inside the second figure, so caches filled by reads count
    // too.
    for (const auto& c : blocks) benchmark::DoNotOptimize(db.ReadBlock(c.block.header.GetHash()));
    written = ResidentKiB() - before;
  }
  state.counters["rss_open_KiB"] = static_cast<double>(opened);
  state.counters["rss_after_writes_KiB"] = static_cast<double>(written);
}
BENCHMARK(BM_ThreeOpenStoresMemory)->Iterations(1)->Unit(benchmark::kMillisecond);


void BM_CommitOrder(benchmark::State& state) {
  const auto& blocks = Blocks();
  for (auto _ : state) {
    // Creating the directory and opening the store stay outside the timed region.
    state.PauseTiming();
    kit::ScratchDir dir("murn-bench");
    {
      db::MurnDB db(dir / "db");
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      for (const auto& c : blocks) {
        const Bytes32 hash = c.block.header.GetHash();
        // The four calls short-circuit: after a refused write, the block's later writes are
        // skipped and the loop goes on to the next block.
        bool ok = db.StoreBlock(c.block) && db.StoreUtxoChanges(c.created, c.spent) &&
                  db.WriteBlockIndex(HashToHex(hash), c.block.height, c.block.header.bits) &&
                  db.WriteChainTip(hash, c.block.height, c.block.height * 1000);
        if (!ok) state.SkipWithError("a write was refused");
      }
      // Timed by hand around the write loop alone; for example, 60 blocks in 0.5 s give 120 blocks
      // per second.
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      g_commit_rate = blocks.size() / s;
      // Paused so that closing the store at the end of the scope is not timed; timing resumes
      // afterwards because each iteration must end with the timer running.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  // Reports the rate of the last of the three iterations.
  state.counters["blocks_per_s"] = g_commit_rate;
}
BENCHMARK(BM_CommitOrder)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OneBatchPerBlock(benchmark::State& state) {
  const auto& blocks = Blocks();
  for (auto _ : state) {
    state.PauseTiming();
    kit::ScratchDir dir("murn-bench");
    {
      db::LevelDBStore store(dir.path());
      state.ResumeTiming();
      auto start = std::chrono::steady_clock::now();
      for (const auto& c : blocks) {
        const Bytes32 hash = c.block.header.GetHash();
        const std::string hex = HashToHex(hash);
        const Bytes bytes = c.block.Serialize();
        // What the four calls of BM_CommitOrder write goes into one batch and one store Write per
        // block.
        db::WriteBatch batch;
        batch.Put(db::BlockKey(hash), std::string(bytes.begin(), bytes.end()));
        for (const auto& u : c.created) batch.Put(db::UtxoKey(u.txid, u.vout), db::EncodeUtxoValue(u.value, u.script_pubkey));
        for (const auto& [txid, index] : c.spent) batch.deletes.push_back(db::UtxoKey(txid, index));
        batch.Put(db::BlockHeightKey(hex), db::FormatU64(c.block.height));
        batch.Put(db::BlockBitsKey(hex), db::FormatU64(c.block.header.bits));
        batch.Put(db::HeightIndexKey(c.block.height), hex);
        batch.Put(std::string(db::kChainTipKey), hex);
        batch.Put(std::string(db::kChainHeightKey), db::FormatU64(c.block.height));
        batch.Put(std::string(db::kChainSupplyKey), db::FormatU64(c.block.height * 1000));
        if (!store.Write(batch)) state.SkipWithError("the batch was refused");
      }
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      g_batch_rate = blocks.size() / s;
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
  state.counters["blocks_per_s"] = g_batch_rate;
  // Commit-order rate over batch rate: 40 against 120 blocks per second gives 0.33.
  if (g_commit_rate > 0) state.counters["commit_order_vs_one_batch"] = g_commit_rate / g_batch_rate;
}
BENCHMARK(BM_OneBatchPerBlock)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
