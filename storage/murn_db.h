// The node's three databases, "blocks", "utxo" and "index", and the typed
// writes and reads of the block commit sequence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chain/utxo.h"
#include "core/block.h"
#include "core/bytes.h"
#include "storage/kv_store.h"
#include "storage/record_group.h"

namespace murn::db {

struct ChainTip {
  std::string tip_hex;
  uint64_t height = 0;
  uint64_t supply = 0;
};

// The store whose synced write of a record group failed.
enum class GroupStep { kNone, kBlocks, kUtxo, kIndex };

class MurnDB {
 public:
  // Creates dir/blocks, dir/utxo and dir/index (with missing parents) and
  // opens a LevelDB store on each, in that order.
  explicit MurnDB(const std::string& dir);
  // Takes ready stores, e.g. fault-injecting wrappers in tests.
  MurnDB(std::unique_ptr<KVStore> blocks, std::unique_ptr<KVStore> utxo, std::unique_ptr<KVStore> index);
  ~MurnDB();
  MurnDB(const MurnDB&) = delete;
  MurnDB& operator=(const MurnDB&) = delete;

  // Every write is one synced batch and answers false when the store refuses
  // it; nothing of a refused batch is applied.
  // "b:" + hash hex -> the block's byte form.
  bool StoreBlock(const Block& block);
  bool StoreBlockBytes(const Bytes32& hash, const Bytes& serialized);
  // A put of every created output, then a delete of every spent one; an
  // output created and spent by the same block ends absent.
  bool StoreUtxoChanges(const std::vector<UTXO>& created, const SpentList& spent);
  bool WriteBlockIndex(const std::string& hash_hex, uint64_t height, uint32_t bits);
  // One more paid block on each script's "miner:count:" entry, in one
  // synced batch; every script reads the stored count, so a script listed
  // twice still counts once. A count that does not parse restarts at 1.
  bool AddMinerPayouts(const std::vector<Bytes>& scripts);
  // Refuses (false, nothing written) unless the blocks store holds the block
  // and the height index names it at `height`, so the stored tip never runs
  // ahead of what a restart can load.
  bool WriteChainTip(const Bytes32& hash, uint64_t height, uint64_t supply);
  // The group's three batches, blocks, then unspent outputs, then the index
  // entries with the chain tip, each only after the one before succeeded;
  // answers the store that refused its batch (kNone: all written).
  GroupStep WriteGroup(const RecordGroup& group);

  // Empty only when none of the three "chain:" keys exists; any other
  // missing or malformed part throws std::runtime_error
  // "Stored chain tip is unreadable". Store read errors propagate.
  std::optional<ChainTip> ReadChainTip() const;
  std::optional<Bytes> ReadBlock(const Bytes32& hash) const;
  // The hash hex stored under "idx:height:" + height; empty when absent or
  // not a 64-digit lowercase hash text.
  std::optional<std::string> ReadHashAtHeight(uint64_t height) const;

  std::unique_ptr<KVStore> blocks_;
  std::unique_ptr<KVStore> utxo_;
  std::unique_ptr<KVStore> index_;
};

}  // namespace murn::db
