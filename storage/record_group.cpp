/*
 * Builds the key-value records of a run of blocks in memory, so that MurnDB::WriteGroup can send
 * each store one batch. AddBlock appends the block bytes and folds outputs and index entries into
 * maps, where a later write of a key replaces the earlier one. AddPayouts layers miner counters
 * over those maps. The three Batch methods turn the gathered state into WriteBatches, and
 * IndexBatch appends a chain tip built from the last block added.
 */
#include "storage/record_group.h"

#include "core/hex.h"
#include "storage/keys.h"

namespace murn::db {

// Every read happens before this call's puts reach the store. Two entries of one script therefore
// read the same old count and give the same put: stored "4" yields "5" twice.
std::vector<std::pair<std::string, std::string>> PayoutCountPuts(const std::vector<Bytes>& scripts,
                                                                  const StoredValue& read) {
  std::vector<std::pair<std::string, std::string>> puts;
  puts.reserve(scripts.size());
  for (const Bytes& script : scripts) {
    std::string key = MinerCountKey(script);
    uint64_t count = 0;
    if (auto stored = read(key)) count = ParseU64Strict(*stored).value_or(0);
    puts.emplace_back(std::move(key), FormatU64(count + 1));
  }
  return puts;
}

std::vector<std::pair<std::string, std::string>> BlockIndexPuts(const std::string& hash_hex, uint64_t height,
                                                                 uint32_t bits) {
  return {{BlockHeightKey(hash_hex), FormatU64(height)},
          {BlockBitsKey(hash_hex), FormatU64(bits)},
          {HeightIndexKey(height), hash_hex}};
}

std::vector<std::pair<std::string, std::string>> ChainTipPuts(const std::string& hash_hex, uint64_t height,
                                                              uint64_t supply) {
  return {{std::string(kChainTipKey), hash_hex},
          {std::string(kChainHeightKey), FormatU64(height)},
          {std::string(kChainSupplyKey), FormatU64(supply)}};
}

void RecordGroup::AddBlock(const Block& block, const std::vector<UTXO>& created, const SpentList& spent,
                           uint64_t supply) {
  const Bytes32 hash = block.header.GetHash();
  const std::string hex = HashToHex(hash);
  const Bytes bytes = block.Serialize();
  // first_height_ is set only by the first block after construction or Clear.
  if (blocks_.empty()) first_height_ = block.height;
  blocks_.emplace_back(BlockKey(hex), std::string(bytes.begin(), bytes.end()));
  bytes_ += bytes.size();
  // As one block's own batch: its puts, then its deletes.
  for (const auto& u : created) {
    // The value is assigned into the map slot and its size is taken from the stored copy. A second
    // create of the same outpoint replaces the value but still adds its size to bytes_.
    std::string& value = *(utxo_[UtxoKey(u.txid, u.vout)] = EncodeUtxoValue(u.value, u.script_pubkey));
    bytes_ += value.size();
  }
  // Spends are applied after the block's own creates, matching one block's put-then-delete order.
  // An output created by an earlier block of the group and spent here turns into a delete.
  for (const auto& [txid, index] : spent) utxo_[UtxoKey(txid, index)] = std::nullopt;
  // A later block at the same height replaces the earlier hash-by-height value.
  for (auto& [key, value] : BlockIndexPuts(hex, block.height, block.header.bits)) index_[key] = std::move(value);
  last_hash_ = hash;
  last_height_ = block.height;
  supply_ = supply;
}

void RecordGroup::AddPayouts(const std::vector<Bytes>& scripts, const StoredValue& stored) {
  // The group's own counts win over the store. If the store holds 3 and two blocks of the group
  // pay s, the first gives 4 in index_ and the second reads that 4 and gives 5.
  auto read = [&](const std::string& key) -> std::optional<std::string> {
    if (auto it = index_.find(key); it != index_.end()) return it->second;
    return stored(key);
  };
  for (auto& [key, value] : PayoutCountPuts(scripts, read)) index_[key] = std::move(value);
}

WriteBatch RecordGroup::BlocksBatch() const {
  WriteBatch batch;
  batch.puts = blocks_;
  return batch;
}

WriteBatch RecordGroup::UtxoBatch() const {
  WriteBatch batch;
  // Map order gives sorted keys; an empty optional becomes a delete instead of a put.
  for (const auto& [key, value] : utxo_) {
    if (value) {
      batch.Put(key, *value);
    } else {
      batch.deletes.push_back(key);
    }
  }
  return batch;
}

WriteBatch RecordGroup::IndexBatch() const {
  WriteBatch batch;
  // Three extra slots for the chain tip entries appended after the map.
  batch.puts.reserve(index_.size() + 3);
  for (const auto& [key, value] : index_) batch.Put(key, value);
  // The tip puts ride in the same synced batch as the index entries, so they land together.
  for (auto& put : ChainTipPuts(HashToHex(last_hash_), last_height_, supply_)) batch.puts.push_back(std::move(put));
  return batch;
}

}  // namespace murn::db
