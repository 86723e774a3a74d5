// The stored records of consecutive blocks, gathered so that each store
// takes them in one synced batch: the keys and values are those the blocks
// would have written one by one, with later writes of a key replacing
// earlier ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/utxo.h"
#include "core/block.h"
#include "core/bytes.h"
#include "storage/kv_store.h"

namespace murn::db {

// Previous transaction id and output index of every spent output.
using SpentList = std::vector<std::pair<Bytes32, uint32_t>>;

// A stored value by key, for the payout counters' reads.
using StoredValue = std::function<std::optional<std::string>(const std::string& key)>;

// The "miner:count:" puts of one block paying `scripts`: each script's count
// read through `read` plus one (1 when absent or unparsable). Every read
// sees the counts from before the block, so a script listed twice still
// counts once.
std::vector<std::pair<std::string, std::string>> PayoutCountPuts(const std::vector<Bytes>& scripts,
                                                                  const StoredValue& read);

// The height index entries of a block: its height and bits by hash, and
// its hash by height.
std::vector<std::pair<std::string, std::string>> BlockIndexPuts(const std::string& hash_hex, uint64_t height,
                                                                 uint32_t bits);
// The three "chain:" entries naming the stored tip.
std::vector<std::pair<std::string, std::string>> ChainTipPuts(const std::string& hash_hex, uint64_t height,
                                                              uint64_t supply);

class RecordGroup {
 public:
  // The block's "b:", "u:" and "idx:" records and a chain tip naming it
  // with `supply`.
  void AddBlock(const Block& block, const std::vector<UTXO>& created, const SpentList& spent, uint64_t supply);
  // The payout counters of the last added block, counting on top of the
  // group's own counts and, for scripts it has not counted, `stored`.
  void AddPayouts(const std::vector<Bytes>& scripts, const StoredValue& stored);

  bool Empty() const { return blocks_.empty(); }
  size_t Blocks() const { return blocks_.size(); }
  // Bytes of the blocks and output records gathered so far.
  uint64_t Size() const { return bytes_; }
  uint64_t FirstHeight() const { return first_height_; }
  const Bytes32& LastHash() const { return last_hash_; }

  // One batch per store. An output created and spent inside the group is
  // never put; its delete stays, since a branch switched away from may have
  // stored the same outpoint.
  WriteBatch BlocksBatch() const;
  WriteBatch UtxoBatch() const;
  // The height and bits entries, the counters, then the chain tip.
  WriteBatch IndexBatch() const;

  void Clear() { *this = RecordGroup{}; }

 private:
  std::vector<std::pair<std::string, std::string>> blocks_;
  std::map<std::string, std::optional<std::string>> utxo_;  // empty: deleted
  std::map<std::string, std::string> index_;
  uint64_t first_height_ = 0;
  Bytes32 last_hash_{};
  uint64_t last_height_ = 0;
  uint64_t supply_ = 0;
  uint64_t bytes_ = 0;
};

}  // namespace murn::db
