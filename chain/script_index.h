// Unspent outputs grouped by locking script, with a running total per
// script, so balance and per-script look-ups never walk the whole set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/bytes.h"

namespace murn {

struct Outpoint {
  Bytes32 txid{};
  uint32_t vout = 0;

  bool operator==(const Outpoint&) const = default;
};

// Hash of 32 id bytes and an index, keyed per process: outpoints in blocks
// that are not yet verified carry ids a peer chose freely, and must not be
// able to pile into one bucket.
size_t HashIdBytes(const uint8_t* id32, uint32_t extra);

struct OutpointHasher {
  size_t operator()(const Outpoint& o) const { return HashIdBytes(o.txid.data(), o.vout); }
};

// For sets of transaction ids.
struct Bytes32Hasher {
  size_t operator()(const Bytes32& h) const { return HashIdBytes(h.data(), 0); }
};

class ScriptIndex {
 public:
  using OutpointSet = std::unordered_set<Outpoint, OutpointHasher>;

  void Add(const Bytes& script, const Outpoint& op, uint64_t value);
  void Erase(const Bytes& script, const Outpoint& op, uint64_t value);
  void Clear() {
    by_script_.clear();
    grand_total_ = 0;
  }

  // Sum of the values of the script's unspent outputs; 0 for an unknown one.
  uint64_t Balance(const Bytes& script) const;
  // The script's unspent outputs, or null when it has none.
  const OutpointSet* Outpoints(const Bytes& script) const;

  size_t ScriptCount() const { return by_script_.size(); }
  // Sum over every script; wraps only past 2^64, far above any supply.
  uint64_t GrandTotal() const { return grand_total_; }

  template <typename F>  // F(const std::string& script_bytes, uint64_t total)
  void ForEachScript(F&& f) const {
    for (const auto& [script, entry] : by_script_) f(script, entry.total);
  }

 private:
  struct Entry {
    uint64_t total = 0;
    OutpointSet outpoints;
  };
  static std::string Key(const Bytes& script) { return std::string(script.begin(), script.end()); }

  std::unordered_map<std::string, Entry> by_script_;  // raw script bytes → entry
  uint64_t grand_total_ = 0;
};

}  // namespace murn
