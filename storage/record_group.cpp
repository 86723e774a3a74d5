#include "storage/record_group.h"

#include "core/hex.h"
#include "storage/keys.h"

namespace murn::db {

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

void RecordGroup::AddBlock(const Block& block, const std::vector<UTXO>& created, const SpentList& spent,
                           uint64_t supply) {
  const Bytes32 hash = block.header.GetHash();
  const std::string hex = HashToHex(hash);
  const Bytes bytes = block.Serialize();
  if (blocks_.empty()) first_height_ = block.height;
  blocks_.emplace_back(BlockKey(hex), std::string(bytes.begin(), bytes.end()));
  bytes_ += bytes.size();
  // As one block's own batch: its puts, then its deletes.
  for (const auto& u : created) {
    std::string& value = *(utxo_[UtxoKey(u.txid, u.vout)] = EncodeUtxoValue(u.value, u.script_pubkey));
    bytes_ += value.size();
  }
  for (const auto& [txid, index] : spent) utxo_[UtxoKey(txid, index)] = std::nullopt;
  index_[BlockHeightKey(hex)] = FormatU64(block.height);
  index_[BlockBitsKey(hex)] = FormatU64(block.header.bits);
  index_[HeightIndexKey(block.height)] = hex;
  last_hash_ = hash;
  last_height_ = block.height;
  supply_ = supply;
}

void RecordGroup::AddPayouts(const std::vector<Bytes>& scripts, const StoredValue& stored) {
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
  batch.puts.reserve(index_.size() + 3);
  for (const auto& [key, value] : index_) batch.Put(key, value);
  batch.Put(std::string(kChainTipKey), HashToHex(last_hash_));
  batch.Put(std::string(kChainHeightKey), FormatU64(last_height_));
  batch.Put(std::string(kChainSupplyKey), FormatU64(supply_));
  return batch;
}

}  // namespace murn::db
