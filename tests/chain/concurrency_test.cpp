// Acceptance from racing threads: deliveries in commit order, one at a
// time, while readers keep querying.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>

#include "kit/chain_harness.h"
#include "kit/keys.h"

namespace murn {
namespace {

TEST(Concurrency, RacingMinersReadersAndAnOrderedHook) {
  kit::ChainHarness h;
  std::mutex seen_mu;
  std::vector<uint64_t> seen;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<uint64_t> hook_reads{0};
  h.chain.SetCommitHook([&](const Block& b, const SpentList&, const std::vector<UTXO>&) {
    if (inside.fetch_add(1) != 0) overlap = true;
    // The hook reads the chain through shared-lock queries, as the node's does.
    hook_reads += h.chain.GetBlock(b.height).height == b.height;
    {
      std::lock_guard lk(seen_mu);
      seen.push_back(b.height);
    }
    inside.fetch_sub(1);
    if (b.height % 7 == 3) throw std::runtime_error("hook failure");
  });
  h.InsertGenesis();

  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<uint64_t> reads{0};
  const Bytes miner = h.miner.GetP2PKHScript();
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        (void)h.chain.GetBalance(miner);
        (void)h.chain.ComputeNextBits();
        (void)h.chain.Tip();
        (void)h.chain.GetBlockRange(0, 2);
        ++reads;
      }
    });
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> miners;
  std::atomic<int> accepted{0};
  for (int m = 0; m < 4; ++m) {
    miners.emplace_back([&, m] {
      for (int i = 0; i < 15; ++i) {
        kit::BlockPlan plan;
        plan.tag = "m" + std::to_string(m) + "/" + std::to_string(i);
        const Block b = h.Make(plan);
        // A stale parent makes a side block (or a refused heavier branch).
        if (h.Accept(b).accepted) ++accepted;
      }
    });
  }
  for (auto& t : miners) t.join();
  const auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  for (auto& t : readers) t.join();

  EXPECT_LT(took, std::chrono::seconds(30)) << "acceptance starved by readers";
  EXPECT_FALSE(overlap);
  const uint64_t tip = h.chain.TipHeight();
  ASSERT_EQ(seen.size(), tip + 1);  // genesis plus every tip extension
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i);
  EXPECT_EQ(hook_reads.load(), seen.size());
  EXPECT_GT(reads.load(), 0u);
  EXPECT_GE(tip, 15u);
  // Each throwing delivery left its line; nothing else was written.
  const std::string err = h.err.Take();
  size_t lines = 0;
  for (uint64_t hgt = 3; hgt <= tip; hgt += 7) {
    const std::string line = "  [on_commit] exception at height " + std::to_string(hgt) + ": hook failure\n";
    EXPECT_NE(err.find(line), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(static_cast<size_t>(std::count(err.begin(), err.end(), '\n')), lines) << err;
}

}  // namespace
}  // namespace murn
