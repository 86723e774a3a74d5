/*
 * Holds blocks whose parent is unknown, keyed by hash hex, until TakeChildren hands them back or
 * ExpireLocked drops them for age. Four structures change together under mutex_: entries_ owns
 * each block, children_ lists hashes per parent hex, arrivals_ records add order with a sequence
 * number, and bytes_ and bytes_by_source_ sum the sizes. Add and TakeChildren expire old entries
 * before their own work.
 */
#include "net/orphan_pool.h"

#include <algorithm>

#include "core/hex.h"

namespace murn::net {

OrphanPool::AddResult OrphanPool::Add(const Block& block, const Bytes32& hash, uint64_t size,
                                      const std::string& source, uint64_t now, uint64_t* held_after) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(now);
  std::string hex = HashToHex(hash);
  if (entries_.count(hex)) {
    ++counters_.duplicates;
    return AddResult::Duplicate;
  }
  // operator[] inserts a zero count for a new source; the refusal path erases it again, so a
  // refused sender leaves no entry.
  uint64_t& by_source = bytes_by_source_[source];
  // Headroom is the cap minus the bytes held, clamped at zero so that lowered limits cannot
  // underflow. With max_bytes 64 MiB and 60 MiB held, a 5 MiB block finds 4 MiB of room and is
  // refused.
  if (entries_.size() >= limits_.max_blocks || size > limits_.max_bytes - std::min(bytes_, limits_.max_bytes) ||
      size > limits_.max_bytes_per_source - std::min(by_source, limits_.max_bytes_per_source)) {
    if (by_source == 0) bytes_by_source_.erase(source);
    ++counters_.dropped_full;
    return AddResult::Full;
  }
  // seq tells this arrival apart from a later re-add of the same hash, which ExpireLocked relies
  // on.
  Entry e{block, HashToHex(block.header.prev_hash), source, size, now, next_seq_++};
  children_[e.parent_hex].push_back(hex);
  arrivals_.push_back({hex, e.seq});
  by_source += size;
  bytes_ += size;
  entries_.emplace(std::move(hex), std::move(e));
  ++counters_.added;
  if (held_after) *held_after = entries_.size();
  return AddResult::Added;
}

std::vector<Block> OrphanPool::TakeChildren(const Bytes32& parent_hash, uint64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(now);
  std::vector<Block> out;
  auto kids = children_.find(HashToHex(parent_hash));
  if (kids == children_.end()) return out;
  // The list is moved out and erased before the loop, since RemoveLocked does not touch children_.
  const std::vector<std::string> hashes = std::move(kids->second);
  children_.erase(kids);
  for (const std::string& h : hashes) {
    auto it = entries_.find(h);
    if (it == entries_.end()) continue;
    out.push_back(std::move(it->second.block));
    RemoveLocked(it);
    ++counters_.taken;
  }
  return out;
}

void OrphanPool::Expire(uint64_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  ExpireLocked(now);
}

void OrphanPool::ExpireLocked(uint64_t now) {
  while (!arrivals_.empty()) {
    const Arrival& a = arrivals_.front();
    auto it = entries_.find(a.hash_hex);
    // A front record whose hash is gone, or was re-added under a newer seq, belongs to a removed
    // entry and is discarded.
    if (it == entries_.end() || it->second.seq != a.seq) {
      arrivals_.pop_front();  // already taken
      continue;
    }
    // A block is kept while added_at + max_age_seconds >= now. Added at 100 with a 600-second
    // limit, it stays at 700 and goes at 701. The first live entry still within age stops the
    // scan.
    if (it->second.added_at + limits_.max_age_seconds >= now) break;
    arrivals_.pop_front();
    auto kids = children_.find(it->second.parent_hex);
    if (kids != children_.end()) {
      auto& v = kids->second;
      v.erase(std::remove(v.begin(), v.end(), it->first), v.end());
      if (v.empty()) children_.erase(kids);
    }
    RemoveLocked(it);
    ++counters_.expired;
  }
  // Arrivals of taken blocks pile up only until the front is reached; keep
  // the deque from outgrowing the live entries by much.
  if (arrivals_.size() > 2 * entries_.size() + 64) {
    // With 10 live entries the deque is rebuilt once it holds more than 84 records.
    std::deque<Arrival> live;
    for (const Arrival& a : arrivals_) {
      auto it = entries_.find(a.hash_hex);
      if (it != entries_.end() && it->second.seq == a.seq) live.push_back(a);
    }
    arrivals_.swap(live);
  }
}

// Leaves children_ and arrivals_ to the caller; the stale arrival is later skipped by its seq.
void OrphanPool::RemoveLocked(std::unordered_map<std::string, Entry>::iterator it) {
  auto src = bytes_by_source_.find(it->second.source);
  if (src != bytes_by_source_.end()) {
    // Subtractions are clamped at zero, and a source whose count reaches zero is erased, so the
    // map holds only senders with bytes still held.
    src->second -= std::min(src->second, it->second.size);
    if (src->second == 0) bytes_by_source_.erase(src);
  }
  bytes_ -= std::min(bytes_, it->second.size);
  entries_.erase(it);
}

OrphanPoolStats OrphanPool::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  OrphanPoolStats s = counters_;
  s.blocks = entries_.size();
  s.bytes = bytes_;
  return s;
}

void OrphanPool::SetLimits(const OrphanLimits& limits) {
  std::lock_guard<std::mutex> lock(mutex_);
  limits_ = limits;
}

}  // namespace murn::net
