// A KVStore held in memory, for tests and benchmarks that commit many
// blocks and do not need the disk.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "storage/kv_store.h"

namespace murn::kit {

// An ordered map behind one mutex; every write succeeds and returns true.
class MemoryStore : public db::KVStore {
 public:
  bool Put(const std::string& key, const std::string& value) override {
    std::lock_guard lock(mu_);
    map_[key] = value;
    return true;
  }
  bool Delete(const std::string& key) override {
    std::lock_guard lock(mu_);
    map_.erase(key);
    return true;
  }
  std::optional<std::string> Get(const std::string& key) override {
    std::lock_guard lock(mu_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }
  bool Has(const std::string& key) override { return Get(key).has_value(); }
  // Puts go in before deletes under one lock, so a key both put and deleted in the same batch ends
  // up absent, and other threads see the batch whole.
  bool Write(const db::WriteBatch& batch) override {
    std::lock_guard lock(mu_);
    for (const auto& [k, v] : batch.puts) map_[k] = v;
    for (const auto& k : batch.deletes) map_.erase(k);
    return true;
  }
  void Iterate(const std::string& prefix,
               std::function<bool(const std::string&, const std::string&)> fn) override {
    // Matching entries are copied under the lock and fn runs after it is released, so fn may call
    // back into the store; writes made during the walk are not seen by it.
    std::map<std::string, std::string> copy;
    {
      std::lock_guard lock(mu_);
      // lower_bound(prefix) is the first key not below the prefix, and in the ordered map every
      // key with that prefix follows it in one run; the loop stops at the first key without it,
      // and an empty prefix walks the whole map.
      for (auto it = map_.lower_bound(prefix); it != map_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
           ++it) {
        copy.insert(*it);
      }
    }
    for (const auto& [k, v] : copy) {
      // fn returning false ends the walk early.
      if (!fn(k, v)) break;
    }
  }
  std::string GetPath() const override { return "memory"; }
  std::string GetStats() const override { return ""; }

 private:
  std::mutex mu_;
  std::map<std::string, std::string> map_;
};

}  // namespace murn::kit
