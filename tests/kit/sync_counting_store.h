// A KVStore wrapper that counts the synced writes (Write calls) reaching
// it and can make each one take longer, as on a disk whose sync is slow;
// and the node seams that put one over each of the three LevelDB stores.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "node/murn_node.h"
#include "storage/kv_store.h"
#include "storage/leveldb_store.h"

namespace murn::kit {

class SyncCountingStore : public db::KVStore {
 public:
  explicit SyncCountingStore(std::unique_ptr<db::KVStore> inner, std::chrono::microseconds delay = {})
      : inner_(std::move(inner)), delay_(delay) {}

  uint64_t Syncs() const { return syncs_.load(); }
  // Keys carried by the synced writes so far, puts and deletes.
  uint64_t SyncedKeys() const { return keys_.load(); }

  bool Put(const std::string& key, const std::string& value) override { return inner_->Put(key, value); }
  bool Delete(const std::string& key) override { return inner_->Delete(key); }
  std::optional<std::string> Get(const std::string& key) override { return inner_->Get(key); }
  bool Has(const std::string& key) override { return inner_->Has(key); }
  bool Write(const db::WriteBatch& batch) override {
    syncs_.fetch_add(1);
    keys_.fetch_add(batch.puts.size() + batch.deletes.size());
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return inner_->Write(batch);
  }
  void Iterate(const std::string& prefix,
               std::function<bool(const std::string&, const std::string&)> fn) override {
    inner_->Iterate(prefix, std::move(fn));
  }
  std::string GetPath() const override { return inner_->GetPath(); }
  std::string GetStats() const override { return inner_->GetStats(); }

 private:
  std::unique_ptr<db::KVStore> inner_;
  const std::chrono::microseconds delay_;
  std::atomic<uint64_t> syncs_{0};
  std::atomic<uint64_t> keys_{0};
};

// The node's three LevelDB stores below `data_dir`/db, each behind a
// counting wrapper that the node owns and this object watches.
struct CountedStores {
  SyncCountingStore* blocks = nullptr;
  SyncCountingStore* utxo = nullptr;
  SyncCountingStore* index = nullptr;

  NodeSeams Seams(const std::string& data_dir, std::chrono::microseconds delay = {}, NodeSeams s = {}) {
    auto open = [&](const char* name, SyncCountingStore*& raw) {
      const std::string dir = data_dir + "/db/" + name;
      std::filesystem::create_directories(dir);
      auto store = std::make_unique<SyncCountingStore>(std::make_unique<db::LevelDBStore>(dir), delay);
      raw = store.get();
      return store;
    };
    s.blocks = open("blocks", blocks);
    s.utxo = open("utxo", utxo);
    s.index = open("index", index);
    return s;
  }
  uint64_t Syncs() const { return blocks->Syncs() + utxo->Syncs() + index->Syncs(); }
};

}  // namespace murn::kit
