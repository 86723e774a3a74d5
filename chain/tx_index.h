// Transaction ids of the active chain mapped to where they sit: the height
// of each active block holding the id and the transaction's position in it.
//
// An id can sit in more than one block (two ledger-operation carriers of
// one text have the same id); the highest block answers, and when it
// leaves the active chain the next one below takes over. The chain writes
// the index under its write lock and reads it under its shared lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "chain/script_index.h"
#include "core/block.h"
#include "core/bytes.h"

namespace murn {

struct TxLocation {
  uint64_t height = 0;
  uint32_t position = 0;  // index in the block's transaction list

  bool operator==(const TxLocation&) const = default;
};

class TxIndex {
 public:
  // Every transaction of an active block at block.height.
  void AddBlock(const Block& block);
  // The entries AddBlock made for this block; other blocks' entries of the
  // same ids stay.
  void RemoveBlock(const Block& block);
  void Clear() {
    by_id_.clear();
    repeats_ = 0;
  }

  // The highest active block holding the id.
  std::optional<TxLocation> Find(const Bytes32& txid) const;
  // The highest location of the id within heights lo..hi.
  std::optional<TxLocation> FindWithin(const Bytes32& txid, uint64_t lo, uint64_t hi) const;

  size_t EntryCount() const { return by_id_.size(); }
  // Every id with its locations, highest first, in no particular id order.
  template <typename F>  // F(const Bytes32& txid, const std::vector<TxLocation>& locations)
  void ForEach(F&& f) const {
    std::vector<TxLocation> locs;
    for (const auto& [id, e] : by_id_) {
      locs.assign(e.lower.rbegin(), e.lower.rend());
      locs.insert(locs.begin(), e.top);
      f(id, locs);
    }
  }
  // Approximate heap bytes the index takes: nodes, buckets and the lists
  // of repeated ids.
  size_t ByteEstimate() const;

 private:
  void Add(const Bytes32& txid, TxLocation loc);
  void Remove(const Bytes32& txid, TxLocation loc);

  // `top` is the highest location; `lower` holds the rest, ascending, and
  // stays empty (no allocation) for the ids that occur once.
  struct Entry {
    TxLocation top;
    std::vector<TxLocation> lower;
  };
  std::unordered_map<Bytes32, Entry, Bytes32Hasher> by_id_;
  size_t repeats_ = 0;  // locations held in the `lower` lists
};

}  // namespace murn
