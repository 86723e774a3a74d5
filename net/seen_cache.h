// Keys of relayed messages already handled, so that a message circling a
// cycle of peers is taken and passed on once. Bounded in entries and age.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "chain/script_index.h"
#include "core/bytes.h"

namespace murn::net {

struct SeenCacheStats {
  uint64_t entries = 0;  // held now
  uint64_t inserted = 0;
  uint64_t repeats = 0;  // keys refused because they were held
  uint64_t evicted = 0;  // pushed out by the entry cap
  uint64_t expired = 0;
};

class SeenCache {
 public:
  static constexpr size_t MAX_ENTRIES = 10'000;
  static constexpr uint64_t MAX_AGE_SECONDS = 600;

  explicit SeenCache(size_t max_entries = MAX_ENTRIES, uint64_t max_age_seconds = MAX_AGE_SECONDS)
      : max_entries_(max_entries), max_age_(max_age_seconds) {}

  // True when `key` was not held (it is now); false for a repeat. A full
  // cache lets its oldest entry go. `now` is Unix seconds.
  bool Insert(const Bytes32& key, uint64_t now);
  bool Contains(const Bytes32& key, uint64_t now);
  SeenCacheStats Stats() const;

 private:
  // mutex_ held.
  void ExpireLocked(uint64_t now);

  mutable std::mutex mutex_;
  const size_t max_entries_;
  const uint64_t max_age_;
  std::unordered_map<Bytes32, uint64_t, Bytes32Hasher> added_at_;
  // Insertion order; times never decrease along it unless the clock steps back.
  std::deque<Bytes32> order_;
  SeenCacheStats counters_;
};

}  // namespace murn::net
