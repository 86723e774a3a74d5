/*
 * Keeps two indexes in step: records grouped by height, and each key's set of endorsed heights.
 * Add fills both; EraseBelow and Clear prune both.
 */
#include "ledgers/endorsement_book.h"

namespace murn {

bool EndorsementBook::Add(const EndorsementRecord& record) {
  if (Contains(record.height, record.pubkey_hex)) return false;
  by_height_[record.height].push_back(record);
  heights_by_key_[record.pubkey_hex].insert(record.height);
  return true;
}

bool EndorsementBook::Contains(uint64_t height, const std::string& pubkey_hex) const {
  auto it = heights_by_key_.find(pubkey_hex);
  return it != heights_by_key_.end() && it->second.count(height) != 0;
}

void EndorsementBook::EraseBelow(uint64_t height) {
  // stop is the first height at or above the bound, so [begin, stop) is exactly what is dropped;
  // each of those heights leaves its keys' sets first, and a key left with no heights is erased.
  const auto stop = by_height_.lower_bound(height);
  for (auto it = by_height_.begin(); it != stop; ++it) {
    for (const EndorsementRecord& r : it->second) {
      auto key = heights_by_key_.find(r.pubkey_hex);
      if (key == heights_by_key_.end()) continue;
      key->second.erase(it->first);
      if (key->second.empty()) heights_by_key_.erase(key);
    }
  }
  by_height_.erase(by_height_.begin(), stop);
}

void EndorsementBook::MarkPaidThrough(uint64_t height) {
  for (auto it = by_height_.begin(); it != by_height_.end() && it->first <= height; ++it)
    for (EndorsementRecord& r : it->second) r.reward_paid = true;
}

void EndorsementBook::Clear() {
  by_height_.clear();
  heights_by_key_.clear();
}

uint64_t EndorsementBook::CountKeysBetween(uint64_t lower, uint64_t upper) const {
  if (lower > upper) return 0;
  uint64_t n = 0;
  for (const auto& [key, heights] : heights_by_key_) {
    if (key.empty()) continue;
    // The key's smallest height at or above lower decides: it counts once if that height is at
    // most upper.
    auto it = heights.lower_bound(lower);
    if (it != heights.end() && *it <= upper) ++n;
  }
  return n;
}

}  // namespace murn
