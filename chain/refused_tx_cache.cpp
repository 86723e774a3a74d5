/*
 * Keeps refused ids in a set for look-up and in a deque in arrival order, every method under one
 * mutex.
 */
#include "chain/refused_tx_cache.h"

namespace murn {

void RefusedTxCache::Insert(const std::string& txid_hex) {
  std::lock_guard lock(mutex_);
  if (!ids_.insert(txid_hex).second) return;
  order_.push_back(txid_hex);
  // Trimming from the front drops the oldest ids first.
  while (order_.size() > max_entries_) {
    ids_.erase(order_.front());
    order_.pop_front();
  }
}

bool RefusedTxCache::Contains(const std::string& txid_hex) const {
  std::lock_guard lock(mutex_);
  return ids_.count(txid_hex) != 0;
}

void RefusedTxCache::Clear() {
  std::lock_guard lock(mutex_);
  ids_.clear();
  order_.clear();
}

size_t RefusedTxCache::Size() const {
  std::lock_guard lock(mutex_);
  return ids_.size();
}

}  // namespace murn
