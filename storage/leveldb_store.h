// KVStore over one LevelDB database directory.
#pragma once

#include <memory>
#include <string>

#include "storage/kv_store.h"

namespace leveldb {
class Cache;
class DB;
class FilterPolicy;
}  // namespace leveldb

namespace murn::db {

class LevelDBStore : public KVStore {
 public:
  // Opens or creates the database; the directory must exist. Throws
  // std::runtime_error "LevelDB open failed at <path>: <status>".
  explicit LevelDBStore(const std::string& path);
  ~LevelDBStore() override;
  LevelDBStore(const LevelDBStore&) = delete;
  LevelDBStore& operator=(const LevelDBStore&) = delete;

  bool Put(const std::string& key, const std::string& value) override;
  bool Delete(const std::string& key) override;
  std::optional<std::string> Get(const std::string& key) override;
  bool Has(const std::string& key) override;
  bool Write(const WriteBatch& batch) override;
  void Iterate(const std::string& prefix,
               std::function<bool(const std::string&, const std::string&)> fn) override;
  std::string GetPath() const override;
  std::string GetStats() const override;

 private:
  leveldb::DB* db_ = nullptr;
  std::string path_;
  // LevelDB borrows these from its options; they must outlive db_, which the
  // destructor closes first.
  std::unique_ptr<leveldb::Cache> cache_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
};

}  // namespace murn::db
