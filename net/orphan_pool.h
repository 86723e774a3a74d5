// Blocks that arrived before their parent, waiting for it. Bounded in
// blocks, in bytes (in all and per sending address) and in age, so that a
// peer cannot make the node hold more than a fixed amount of memory.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"

namespace murn::net {

struct OrphanLimits {
  size_t max_blocks = 2'000;  // a block is added while fewer are held
  uint64_t max_bytes = 64ull * 1024 * 1024;
  uint64_t max_bytes_per_source = 16ull * 1024 * 1024;
  uint64_t max_age_seconds = 600;
};

struct OrphanPoolStats {
  uint64_t blocks = 0;  // held now
  uint64_t bytes = 0;   // held now
  uint64_t added = 0;
  uint64_t duplicates = 0;    // refused: the hash was already held
  uint64_t dropped_full = 0;  // refused: a block, byte or per-source cap
  uint64_t expired = 0;
  uint64_t taken = 0;  // handed back when their parent arrived
};

class OrphanPool {
 public:
  enum class AddResult { Added, Duplicate, Full };

  explicit OrphanPool(OrphanLimits limits = {}) : limits_(limits) {}

  // `size` is the block's byte form length; `source` the sender's address;
  // `now` Unix seconds. On Added, `held_after` is the new block count.
  AddResult Add(const Block& block, const Bytes32& hash, uint64_t size, const std::string& source, uint64_t now,
                uint64_t* held_after = nullptr);
  // Removes and returns the blocks waiting for `parent_hash`, in the order
  // they were added (expired ones are dropped first).
  std::vector<Block> TakeChildren(const Bytes32& parent_hash, uint64_t now);
  // Drops every block older than the age limit.
  void Expire(uint64_t now);

  OrphanPoolStats Stats() const;
  // Tests lower the limits before use.
  void SetLimits(const OrphanLimits& limits);

 private:
  struct Entry {
    Block block;
    std::string parent_hex;
    std::string source;
    uint64_t size = 0;
    uint64_t added_at = 0;
    uint64_t seq = 0;
  };
  struct Arrival {
    std::string hash_hex;
    uint64_t seq = 0;
  };
  // mutex_ held.
  void ExpireLocked(uint64_t now);
  void RemoveLocked(std::unordered_map<std::string, Entry>::iterator it);

  mutable std::mutex mutex_;
  OrphanLimits limits_;
  std::unordered_map<std::string, Entry> entries_;  // by block hash hex
  // Parent hash hex → children's hashes in arrival order.
  std::unordered_map<std::string, std::vector<std::string>> children_;
  std::unordered_map<std::string, uint64_t> bytes_by_source_;
  // Arrival order for expiry; entries already removed are skipped by seq.
  std::deque<Arrival> arrivals_;
  uint64_t next_seq_ = 0;
  uint64_t bytes_ = 0;
  OrphanPoolStats counters_;
};

}  // namespace murn::net
