// Ids of transactions the pool refused as invalid since the last block:
// a repeat, or an announcement of one, is answered without a request or a
// signature check. Bounded; the oldest id goes first.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_set>

namespace murn {

class RefusedTxCache {
 public:
  static constexpr size_t MAX_ENTRIES = 50'000;

  explicit RefusedTxCache(size_t max_entries = MAX_ENTRIES) : max_entries_(max_entries) {}

  void Insert(const std::string& txid_hex);
  bool Contains(const std::string& txid_hex) const;
  // A block can make a refused transaction valid (its inputs appear).
  void Clear();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  const size_t max_entries_;
  std::unordered_set<std::string> ids_;
  std::deque<std::string> order_;
};

}  // namespace murn
