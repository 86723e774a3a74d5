// A KVStore that hands every operation to the store it wraps; wrappers
// derive from it and override what they change.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "storage/kv_store.h"

namespace murn::kit {

// Owns the wrapped store; every override passes its call through unchanged, so a derived class
// overrides only what it alters and reaches the store through inner_.
class ForwardingStore : public db::KVStore {
 public:
  explicit ForwardingStore(std::unique_ptr<db::KVStore> inner) : inner_(std::move(inner)) {}
  // Lets a test read or write the wrapped store directly, past whatever the derived class does.
  db::KVStore& inner() { return *inner_; }

  bool Put(const std::string& key, const std::string& value) override { return inner_->Put(key, value); }
  bool Delete(const std::string& key) override { return inner_->Delete(key); }
  std::optional<std::string> Get(const std::string& key) override { return inner_->Get(key); }
  bool Has(const std::string& key) override { return inner_->Has(key); }
  bool Write(const db::WriteBatch& batch) override { return inner_->Write(batch); }
  void Iterate(const std::string& prefix,
               std::function<bool(const std::string&, const std::string&)> fn) override {
    inner_->Iterate(prefix, std::move(fn));
  }
  std::string GetPath() const override { return inner_->GetPath(); }
  std::string GetStats() const override { return inner_->GetStats(); }

 protected:
  // Protected so derived classes can forward to the wrapped store themselves.
  std::unique_ptr<db::KVStore> inner_;
};

}  // namespace murn::kit
