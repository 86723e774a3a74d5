// The storage interface the node writes against, and the batch of changes
// that must reach the disk together.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murn::db {

struct WriteBatch {
  std::vector<std::pair<std::string, std::string>> puts;
  std::vector<std::string> deletes;

  void Put(const std::string& key, const std::string& value) { puts.emplace_back(key, value); }
};

// Keys and values are byte strings. Writes answer false on failure and never
// throw; reads throw std::runtime_error on anything other than "not found".
class KVStore {
 public:
  virtual ~KVStore() = default;
  virtual bool Put(const std::string& key, const std::string& value) = 0;
  virtual bool Delete(const std::string& key) = 0;
  virtual std::optional<std::string> Get(const std::string& key) = 0;
  virtual bool Has(const std::string& key) = 0;
  // Applies every put, then every delete, as one synced write.
  virtual bool Write(const WriteBatch& batch) = 0;
  // Visits the keys beginning with `prefix` in byte order until `fn` answers
  // false.
  virtual void Iterate(const std::string& prefix,
                       std::function<bool(const std::string&, const std::string&)> fn) = 0;
  virtual std::string GetPath() const = 0;
  virtual std::string GetStats() const = 0;
};

}  // namespace murn::db
