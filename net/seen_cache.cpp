/*
 * Insert and Contains each first expire old entries from the front of order_, then consult
 * added_at_. order_ is the single FIFO that drives both age expiry and the entry-cap eviction in
 * Insert.
 */
#include "net/seen_cache.h"

namespace murn::net {

bool SeenCache::Insert(const Bytes32& key, uint64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(now);
  if (added_at_.count(key)) {
    ++counters_.repeats;
    return false;
  }
  // At the cap, the oldest entries go first, and each one counts as evicted.
  while (added_at_.size() >= max_entries_ && !order_.empty()) {
    added_at_.erase(order_.front());
    order_.pop_front();
    ++counters_.evicted;
  }
  added_at_.emplace(key, now);
  order_.push_back(key);
  ++counters_.inserted;
  return true;
}

bool SeenCache::Contains(const Bytes32& key, uint64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(now);
  return added_at_.count(key) != 0;
}

void SeenCache::ExpireLocked(uint64_t now) {
  while (!order_.empty()) {
    auto it = added_at_.find(order_.front());
    // Expiry stops at the first entry still young. An entry added at 100 with a max age of 600
    // stays through now = 700 and goes at 701.
    if (it != added_at_.end() && it->second + max_age_ >= now) break;
    if (it != added_at_.end()) {
      added_at_.erase(it);
      ++counters_.expired;
    }
    order_.pop_front();
  }
}

SeenCacheStats SeenCache::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SeenCacheStats s = counters_;
  s.entries = added_at_.size();
  return s;
}

}  // namespace murn::net
