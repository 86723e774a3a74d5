// The co-mining pool on its own, without a node: what it keeps per height,
// its state carried through a store into another pool, and its locks under
// the threads that use it at once in a running node.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/memory_store.h"
#include "kit/node_fixture.h"
#include "node/comine_pool.h"
#include "node/comine_pool_test_access.h"
#include "node/node_kit.h"

namespace murn {
namespace {

constexpr uint32_t kEasyBits = 0x207fffff;

Bytes ScriptOf(uint32_t n) { return kit::TestKey(n, false).GetP2PKHScript(); }

Block FoundAt(uint64_t height) {
  Block b;
  b.header.prev_hash[0] = 0xcd;
  b.header.time = 1'800'000'000;
  b.header.bits = kEasyBits;
  b.header.nonce = 7;
  b.height = height;
  return b;
}

TEST(CominePoolAlone, VerifyTakesTheFoundHeightOnlyAndKeepsTheRest) {
  CominePool pool;
  const Block at5 = FoundAt(5), at6 = FoundAt(6);
  // The pool checks the payout, not the height: that is the node's.
  pool.AddShare(5, at5.header.prev_hash, 1, nodetest::ShareHash(at5, 1), ScriptOf(1), "p:1");
  pool.AddShare(5, at5.header.prev_hash, 2, nodetest::ShareHash(at5, 2), Bytes{0x51}, "p:1");
  pool.AddShare(6, at6.header.prev_hash, 3, nodetest::ShareHash(at6, 3), ScriptOf(2), "p:2");
  pool.AddSolution(6, at6.header.prev_hash, 4, ScriptOf(3), "p:3");
  ASSERT_EQ(CominePoolTestAccess(pool).Pending().size(), 3u);

  EXPECT_EQ(pool.VerifyShares(at5), std::vector<Bytes>{ScriptOf(1)});
  const auto left = CominePoolTestAccess(pool).Pending();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].height, 6u);
  EXPECT_EQ(left[1].height, 6u);
  // Verifying changes no tally.
  EXPECT_TRUE(CominePoolTestAccess(pool).Tallies().empty());
  EXPECT_EQ(pool.VerifyShares(at6), std::vector<Bytes>{ScriptOf(2)});
  EXPECT_TRUE(CominePoolTestAccess(pool).Pending().empty());
}

TEST(CominePoolAlone, SavedStateLoadsIntoAnotherPool) {
  kit::MemoryStore index;
  kit::ChainHarness h;
  h.InsertGenesis();
  CominePool first;
  CominePool::PoolStage stage;
  stage.height = 201;
  stage.shares = {ScriptOf(1), ScriptOf(1), ScriptOf(2)};
  stage.own_script = ScriptOf(3);
  stage.pool_units = 38'051'750;
  first.ApplyPoolStage(stage);
  first.Save(index);

  CominePool second;
  {
    kit::ConsoleCapture cap;
    second.Load(index);
    EXPECT_EQ(cap.Out(), "  [Pool] Loaded co-miner pool state: 38051750 units accumulated, 3 miners tallied\n");
  }
  CominePoolTestAccess a(first), b(second);
  EXPECT_EQ(b.PoolUnits(), 38'051'750u);
  EXPECT_EQ(b.WindowStart(), 201u);
  EXPECT_EQ(b.Tallies().at(BytesToHex(ScriptOf(1))).count, 2u);
  EXPECT_EQ(b.Tallies().at(BytesToHex(ScriptOf(3))).script, ScriptOf(3));
  EXPECT_EQ(second.InfoJSON(h.chain), first.InfoJSON(h.chain));

  // Nothing stored: nothing loaded, nothing printed.
  kit::MemoryStore empty;
  CominePool third;
  kit::ConsoleCapture cap;
  third.Load(empty);
  EXPECT_EQ(cap.Out(), "");
  EXPECT_EQ(CominePoolTestAccess(third).PoolUnits(), 0u);
}

// The threads of a running node at once: peers adding shares, the mining
// thread verifying, staging and saving, RPC threads reading the JSON and
// the key, the front end setting the key. The bounds hold and every call
// returns; under ThreadSanitizer this is the pool's lock discipline.
TEST(CominePoolAlone, ThreadsOfARunningNodeShareIt) {
  kit::MemoryStore index;
  kit::ChainHarness h;
  h.InsertGenesis();
  CominePool pool;
  const Block found = FoundAt(1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (uint32_t peer = 0; peer < 2; ++peer) {
    threads.emplace_back([&, peer] {
      for (uint32_t i = 0; !stop && i < 5'000; ++i) {
        // Junk claims for a later height: kept within the bounds, never hashed.
        pool.AddShare(2, {}, peer * 100'000 + i, {}, ScriptOf(peer), "p:" + std::to_string(i % 300));
        if (i % 50 == 0) pool.AddSolution(2, {}, 900'000 + peer * 100'000 + i, ScriptOf(peer), "q");
      }
    });
  }
  threads.emplace_back([&] {
    for (uint32_t i = 0; !stop && i < 200; ++i) pool.SetPoolKey(kit::TestKey(50 + i % 2, false));
  });
  threads.emplace_back([&] {
    for (int i = 0; !stop && i < 200; ++i) {
      EXPECT_NE(pool.InfoJSON(h.chain).find("\"window_size\":100"), std::string::npos);
      (void)pool.PoolKey();
    }
  });
  for (uint64_t height = 1; height <= 30; ++height) {
    CominePool::PoolStage stage;
    stage.height = height;
    stage.shares = pool.VerifyShares(found);
    stage.own_script = ScriptOf(9);
    stage.pool_units = 1;
    (void)pool.TalliesWith(stage);
    pool.ApplyPoolStage(stage);
    pool.RecordComineTally(ScriptOf(8));
    pool.Save(index);
  }
  stop = true;
  for (auto& t : threads) t.join();

  CominePoolTestAccess access(pool);
  EXPECT_LE(access.Pending().size(), MAX_PENDING_SOLUTIONS);
  EXPECT_EQ(access.PoolUnits(), 30u);
  EXPECT_EQ(access.WindowStart(), 1u);
  EXPECT_EQ(access.Tallies().at(BytesToHex(ScriptOf(9))).count, 30u);
  EXPECT_EQ(access.Tallies().at(BytesToHex(ScriptOf(8))).count, 30u);
}

}  // namespace
}  // namespace murn
