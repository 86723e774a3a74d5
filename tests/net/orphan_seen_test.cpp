// The bounds of the orphan pool and of the seen-cache.
#include <gtest/gtest.h>

#include "core/hash.h"
#include "net/orphan_pool.h"
#include "net/seen_cache.h"

namespace murn::net {
namespace {

constexpr uint64_t T0 = 1'751'328'000;
constexpr uint64_t MiB = 1024 * 1024;

// Distinct blocks; `parent_tag` picks the (unknown) parent they wait for.
// A header starts with the current time: fixing it keeps one (n, tag) one
// hash across a second boundary.
Block Orphan(uint32_t n, uint8_t parent_tag = 1) {
  Block b;
  b.header.time = static_cast<uint32_t>(T0);
  b.header.prev_hash.fill(parent_tag);
  b.header.nonce = n;
  return b;
}

OrphanPool::AddResult Add(OrphanPool& pool, const Block& b, uint64_t size, const std::string& from = "10.0.0.1",
                          uint64_t now = T0) {
  return pool.Add(b, b.GetHash(), size, from, now);
}

TEST(OrphanPool, BlockCapDuplicatesAndRelease) {
  OrphanPool pool;
  for (uint32_t i = 0; i < 1'999; ++i) ASSERT_EQ(Add(pool, Orphan(i, static_cast<uint8_t>(i % 7)), 100), OrphanPool::AddResult::Added);
  uint64_t held = 0;
  const Block b2000 = Orphan(1'999, 3);
  EXPECT_EQ(pool.Add(b2000, b2000.GetHash(), 100, "10.0.0.1", T0, &held), OrphanPool::AddResult::Added);
  EXPECT_EQ(held, 2'000u);
  EXPECT_EQ(Add(pool, Orphan(5'000), 100), OrphanPool::AddResult::Full);  // the 2,001st
  EXPECT_EQ(Add(pool, Orphan(3, 3), 100), OrphanPool::AddResult::Duplicate);
  EXPECT_EQ(pool.Stats().blocks, 2'000u);
  EXPECT_EQ(pool.Stats().dropped_full, 1u);
  EXPECT_EQ(pool.Stats().duplicates, 1u);

  // Connecting a parent frees its children's places, in arrival order.
  Bytes32 parent;
  parent.fill(3);
  auto kids = pool.TakeChildren(parent, T0);
  ASSERT_EQ(kids.size(), 287u);  // 286 with i % 7 == 3 below 1,999, and the 2,000th
  EXPECT_EQ(kids.front().header.nonce, 3u);
  EXPECT_EQ(kids.back().header.nonce, 1'999u);
  EXPECT_TRUE(pool.TakeChildren(parent, T0).empty());
  EXPECT_EQ(pool.Stats().blocks, 2'000u - 287u);
  EXPECT_EQ(pool.Stats().bytes, (2'000u - 287u) * 100u);
  EXPECT_EQ(Add(pool, Orphan(5'000), 100), OrphanPool::AddResult::Added);
}

TEST(OrphanPool, ByteCapsInAllAndPerSource) {
  OrphanPool pool;
  // 16 MiB from one address, then nothing more from it.
  for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(Add(pool, Orphan(i), MiB, "10.0.0.1"), OrphanPool::AddResult::Added);
  EXPECT_EQ(Add(pool, Orphan(100), 1, "10.0.0.1"), OrphanPool::AddResult::Full);
  // Others fill the pool up to 64 MiB in all.
  for (uint32_t i = 0; i < 48; ++i) {
    ASSERT_EQ(Add(pool, Orphan(200 + i), MiB, "10.0.1." + std::to_string(i / 16)), OrphanPool::AddResult::Added);
  }
  EXPECT_EQ(pool.Stats().bytes, 64 * MiB);
  EXPECT_EQ(Add(pool, Orphan(300), 1, "10.0.2.9"), OrphanPool::AddResult::Full);
  // A release gives the address its share back.
  Bytes32 parent;
  parent.fill(1);
  pool.TakeChildren(parent, T0);
  EXPECT_EQ(pool.Stats().bytes, 0u);
  EXPECT_EQ(Add(pool, Orphan(400), 16 * MiB, "10.0.0.1"), OrphanPool::AddResult::Added);
  EXPECT_EQ(Add(pool, Orphan(401), 16 * MiB + 1, "10.0.0.2"), OrphanPool::AddResult::Full);
}

TEST(OrphanPool, EntriesExpireAfterTenMinutes) {
  OrphanPool pool;
  ASSERT_EQ(Add(pool, Orphan(1), 10, "10.0.0.1", T0), OrphanPool::AddResult::Added);
  ASSERT_EQ(Add(pool, Orphan(2), 10, "10.0.0.1", T0 + 300), OrphanPool::AddResult::Added);
  pool.Expire(T0 + 600);
  EXPECT_EQ(pool.Stats().blocks, 2u);
  pool.Expire(T0 + 601);
  EXPECT_EQ(pool.Stats().blocks, 1u);
  EXPECT_EQ(pool.Stats().expired, 1u);
  Bytes32 parent;
  parent.fill(1);
  EXPECT_TRUE(pool.TakeChildren(parent, T0 + 901).empty());  // the second went too
  EXPECT_EQ(pool.Stats().bytes, 0u);
  // An expired hash may be buffered again.
  EXPECT_EQ(Add(pool, Orphan(1), 10, "10.0.0.1", T0 + 902), OrphanPool::AddResult::Added);
}

TEST(SeenCache, RepeatsCapAndAge) {
  SeenCache cache(3, 600);
  auto key = [](uint8_t n) { return Hash256d(Bytes{n}); };
  EXPECT_TRUE(cache.Insert(key(1), T0));
  EXPECT_FALSE(cache.Insert(key(1), T0 + 10));
  EXPECT_TRUE(cache.Insert(key(2), T0));
  EXPECT_TRUE(cache.Insert(key(3), T0));
  EXPECT_TRUE(cache.Insert(key(4), T0));  // full: the oldest goes
  EXPECT_FALSE(cache.Contains(key(1), T0));
  EXPECT_TRUE(cache.Contains(key(4), T0 + 600));
  EXPECT_FALSE(cache.Contains(key(4), T0 + 601));
  const auto s = cache.Stats();
  EXPECT_EQ(s.entries, 0u);
  EXPECT_EQ(s.inserted, 4u);
  EXPECT_EQ(s.repeats, 1u);
  EXPECT_EQ(s.evicted, 1u);
  EXPECT_EQ(s.expired, 3u);
  EXPECT_EQ(SeenCache().Stats().entries, 0u);
  EXPECT_EQ(SeenCache::MAX_ENTRIES, 10'000u);
}

}  // namespace
}  // namespace murn::net
