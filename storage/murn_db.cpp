/*
 * Binds three KVStores (blocks, unspent outputs and index) and turns typed chain records into keys
 * and values, writing each call's records as one batch to a single store. WriteGroup sends a
 * RecordGroup's three batches in a fixed order and stops at the first refusal, so the caller
 * learns which stores took the group. WriteChainTip checks both the blocks store and the height
 * index before it names a tip. ReadChainTip tells a fresh database, with no tip keys, apart from a
 * damaged one.
 */
#include "storage/murn_db.h"

#include <filesystem>
#include <stdexcept>

#include "core/hex.h"
#include "storage/keys.h"
#include "storage/leveldb_store.h"

namespace murn::db {

namespace {
// Copies a string_view key constant into the std::string the store interface takes.
std::string Key(std::string_view k) { return std::string(k); }
}  // namespace

MurnDB::MurnDB(const std::string& dir) {
  // The folders are made before any store opens. create_directories also makes absent parents, and
  // an existing folder is not an error.
  for (const char* name : {"/blocks", "/utxo", "/index"}) std::filesystem::create_directories(dir + name);
  blocks_ = std::make_unique<LevelDBStore>(dir + "/blocks");
  utxo_ = std::make_unique<LevelDBStore>(dir + "/utxo");
  index_ = std::make_unique<LevelDBStore>(dir + "/index");
}

// A null store throws before the object exists; the stores already moved into members are
// destroyed with them.
MurnDB::MurnDB(std::unique_ptr<KVStore> blocks, std::unique_ptr<KVStore> utxo, std::unique_ptr<KVStore> index)
    : blocks_(std::move(blocks)), utxo_(std::move(utxo)), index_(std::move(index)) {
  if (!blocks_ || !utxo_ || !index_) throw std::invalid_argument("MurnDB needs three stores");
}

// Closes the stores in reverse opening order: index, then utxo, then blocks.
MurnDB::~MurnDB() {
  index_.reset();
  utxo_.reset();
  blocks_.reset();
}

bool MurnDB::StoreBlock(const Block& block) { return StoreBlockBytes(block.header.GetHash(), block.Serialize()); }

// A one-put batch, so the block goes through the synced Write rather than the unsynced Put.
bool MurnDB::StoreBlockBytes(const Bytes32& hash, const Bytes& serialized) {
  WriteBatch batch;
  batch.Put(BlockKey(hash), std::string(serialized.begin(), serialized.end()));
  return blocks_->Write(batch);
}

bool MurnDB::StoreUtxoChanges(const std::vector<UTXO>& created, const SpentList& spent) {
  WriteBatch batch;
  batch.puts.reserve(created.size());
  for (const auto& u : created) batch.Put(UtxoKey(u.txid, u.vout), EncodeUtxoValue(u.value, u.script_pubkey));
  batch.deletes.reserve(spent.size());
  // A spent entry names its outpoint by txid and index, the same key form UtxoKey gives created
  // outputs, so the delete removes the stored record.
  for (const auto& [txid, index] : spent) batch.deletes.push_back(UtxoKey(txid, index));
  return utxo_->Write(batch);
}

// The height and bits by hash and the hash by height go in one batch, so a restart never sees only
// part of them.
bool MurnDB::WriteBlockIndex(const std::string& hash_hex, uint64_t height, uint32_t bits) {
  WriteBatch batch;
  batch.puts = BlockIndexPuts(hash_hex, height, bits);
  return index_->Write(batch);
}

bool MurnDB::AddMinerPayouts(const std::vector<Bytes>& scripts) {
  WriteBatch batch;
  // Counts are read straight from the index store, so successive calls for one script build on
  // each other (stored 4 becomes 5, then 6).
  batch.puts = PayoutCountPuts(scripts, [this](const std::string& key) { return index_->Get(key); });
  // With no scripts there are no puts; this answers true without touching the store.
  return batch.puts.empty() || index_->Write(batch);
}

GroupStep MurnDB::WriteGroup(const RecordGroup& group) {
  // A refusal stops the chain. On kUtxo the blocks are already on disk, and on kIndex the blocks
  // and outputs are, but the tip inside IndexBatch is written only after both.
  if (!blocks_->Write(group.BlocksBatch())) return GroupStep::kBlocks;
  if (!utxo_->Write(group.UtxoBatch())) return GroupStep::kUtxo;
  if (!index_->Write(group.IndexBatch())) return GroupStep::kIndex;
  return GroupStep::kNone;
}

bool MurnDB::WriteChainTip(const Bytes32& hash, uint64_t height, uint64_t supply) {
  const std::string hex = HashToHex(hash);
  // Has and Get throw on store errors, and those propagate instead of answering false.
  if (!blocks_->Has(BlockKey(hex))) return false;
  // An absent height entry is an empty optional, which compares unequal to hex, so the tip is
  // refused.
  if (index_->Get(HeightIndexKey(height)) != hex) return false;
  WriteBatch batch;
  batch.puts = ChainTipPuts(hex, height, supply);
  return index_->Write(batch);
}

std::optional<ChainTip> MurnDB::ReadChainTip() const {
  auto tip = index_->Get(Key(kChainTipKey));
  auto height = index_->Get(Key(kChainHeightKey));
  auto supply = index_->Get(Key(kChainSupplyKey));
  // All three keys absent is the only case read as a fresh database.
  if (!tip && !height && !supply) return std::nullopt;

  // A damaged tip must stop the start, never pass for an empty chain.
  auto h = height ? ParseU64Strict(*height) : std::nullopt;
  auto s = supply ? ParseU64Strict(*supply) : std::nullopt;
  // For example, a tip without a height key, or a height or supply that ParseU64Strict rejects,
  // throws here.
  if (!tip || !IsHashHex(*tip) || !h || !s) throw std::runtime_error("Stored chain tip is unreadable");
  return ChainTip{*tip, *h, *s};
}

std::optional<Bytes> MurnDB::ReadBlock(const Bytes32& hash) const {
  auto value = blocks_->Get(BlockKey(hash));
  if (!value) return std::nullopt;
  return Bytes(value->begin(), value->end());
}

std::optional<std::string> MurnDB::ReadHashAtHeight(uint64_t height) const {
  auto value = index_->Get(HeightIndexKey(height));
  // A stored value that is not hash text is treated as absent rather than thrown.
  if (!value || !IsHashHex(*value)) return std::nullopt;
  return value;
}

}  // namespace murn::db
