/*
 * Implements KVStore on one LevelDB handle. The constructor opens the database with a block cache
 * and a Bloom filter, and retries once without the filter. Each method forwards to the handle and
 * maps LevelDB statuses onto the interface's rules: writes answer false, reads throw. Single puts
 * and deletes use default write options. Write converts a WriteBatch into a leveldb::WriteBatch
 * and syncs it. Iterate reads from a snapshot, so the walk sees one state even if writes land
 * during its callbacks.
 */
#include "storage/leveldb_store.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/write_batch.h>

#include <stdexcept>

namespace murn::db {

namespace {

// 64 MiB of memtable before LevelDB flushes, 128 MiB of block cache, and 10 filter bits per key
// (64u << 20 and 128u << 20).
constexpr size_t kWriteBufferBytes = 64u << 20;
constexpr size_t kBlockCacheBytes = 128u << 20;
constexpr int kBloomBitsPerKey = 10;

// Normalises the open result. A failed status never leaves a handle behind, and an ok status
// without a handle becomes an IOError, so callers can treat ok() as meaning *out is usable.
leveldb::Status OpenDb(const leveldb::Options& options, const std::string& path, leveldb::DB** out) {
  *out = nullptr;
  leveldb::Status status = leveldb::DB::Open(options, path, out);
  if (!status.ok() && *out) {
    delete *out;
    *out = nullptr;
  }
  if (status.ok() && !*out) status = leveldb::Status::IOError(path, "no database handle");
  return status;
}

// Releases the snapshot after everything declared later (the iterator).
struct SnapshotGuard {
  leveldb::DB* db;
  const leveldb::Snapshot* snapshot;
  ~SnapshotGuard() { db->ReleaseSnapshot(snapshot); }
};

}  // namespace

// cache_ and filter_ are built before the open, because the options only borrow their raw
// pointers.
LevelDBStore::LevelDBStore(const std::string& path)
    : path_(path),
      cache_(leveldb::NewLRUCache(kBlockCacheBytes)),
      filter_(leveldb::NewBloomFilterPolicy(kBloomBitsPerKey)) {
  leveldb::Options options;
  options.create_if_missing = true;
  options.write_buffer_size = kWriteBufferBytes;
  options.block_cache = cache_.get();
  options.compression = leveldb::kNoCompression;
  options.filter_policy = filter_.get();
  // The first attempt uses the Bloom filter. On any failure the open is tried once more without
  // it, and only that second failure throws.
  if (OpenDb(options, path_, &db_).ok()) return;

  options.filter_policy = nullptr;
  leveldb::Status status = OpenDb(options, path_, &db_);
  if (!status.ok()) throw std::runtime_error("LevelDB open failed at " + path_ + ": " + status.ToString());
  // The policy is released only after the filterless open succeeded, so the open database holds no
  // pointer to it.
  filter_.reset();
}

LevelDBStore::~LevelDBStore() { delete db_; }

// Unsynced, because it uses default WriteOptions, unlike Write.
bool LevelDBStore::Put(const std::string& key, const std::string& value) {
  return db_->Put(leveldb::WriteOptions(), key, value).ok();
}

bool LevelDBStore::Delete(const std::string& key) { return db_->Delete(leveldb::WriteOptions(), key).ok(); }

// The value is returned only on an ok status; not-found becomes an empty optional.
std::optional<std::string> LevelDBStore::Get(const std::string& key) {
  std::string value;
  leveldb::Status status = db_->Get(leveldb::ReadOptions(), key, &value);
  if (status.ok()) return value;
  if (status.IsNotFound()) return std::nullopt;
  throw std::runtime_error("LevelDB get error: " + status.ToString());
}

// Reuses Get, so it reads the whole value and throws on a read error instead of answering false.
bool LevelDBStore::Has(const std::string& key) { return Get(key).has_value(); }

// Puts are added before deletes, so a key both put and deleted in one batch ends absent. With sync
// set, the call returns only after the write is on disk.
bool LevelDBStore::Write(const WriteBatch& batch) {
  leveldb::WriteBatch wb;
  for (const auto& [key, value] : batch.puts) wb.Put(key, value);
  for (const auto& key : batch.deletes) wb.Delete(key);
  leveldb::WriteOptions options;
  options.sync = true;
  return db_->Write(options, &wb).ok();
}

void LevelDBStore::Iterate(const std::string& prefix,
                           std::function<bool(const std::string&, const std::string&)> fn) {
  SnapshotGuard guard{db_, db_->GetSnapshot()};
  leveldb::ReadOptions options;
  options.snapshot = guard.snapshot;
  std::unique_ptr<leveldb::Iterator> it(db_->NewIterator(options));
  // Seek lands on the first key not below prefix, and keys sharing the prefix sort together from
  // there. An empty prefix visits every key.
  for (it->Seek(prefix); it->Valid(); it->Next()) {
    leveldb::Slice key = it->key();
    // The first key without the prefix ends the range, because nothing after it can match.
    if (!key.starts_with(prefix)) break;
    // Key and value are copied for each call, because the slices stay valid only until Next.
    if (!fn(key.ToString(), it->value().ToString())) break;
  }
  // A walk cut short by damage must not pass for a complete one.
  leveldb::Status status = it->status();
  if (!status.ok()) throw std::runtime_error("LevelDB iterate error: " + status.ToString());
}

std::string LevelDBStore::GetPath() const { return path_; }

std::string LevelDBStore::GetStats() const {
  std::string stats;
  // An unsupported property answers an empty string rather than throwing.
  if (!db_->GetProperty("leveldb.stats", &stats)) return {};
  return stats;
}

}  // namespace murn::db
