/*
 * Indexes unspent outpoints by raw script bytes, keeping a per-script total and a grand total that
 * Add and Erase adjust together. Outpoint hashes are keyed per process.
 */
#include "chain/script_index.h"

#include "core/compat_random.h"

namespace murn {
namespace {

uint64_t ProcessHashKey() {
  // Drawn once, on first use; a fixed fallback applies if random bytes are unavailable, and the
  // low bit is forced set.
  static const uint64_t key = [] {
    uint64_t k = 0x9E3779B97F4A7C15ull;
    uint8_t b[8];
    if (compat::RandomBytes(b, sizeof b)) std::memcpy(&k, b, sizeof k);
    return k | 1;
  }();
  return key;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

}  // namespace

size_t HashIdBytes(const uint8_t* id32, uint32_t extra) {
  // The index seeds the state; each 8-byte word is then mixed in, copied out with memcpy.
  uint64_t h = ProcessHashKey() ^ extra;
  for (int i = 0; i < 4; ++i) {
    uint64_t w;
    std::memcpy(&w, id32 + 8 * i, sizeof w);
    h = Mix(h ^ w);
  }
  return static_cast<size_t>(h);
}

void ScriptIndex::Add(const Bytes& script, const Outpoint& op, uint64_t value) {
  Entry& e = by_script_[Key(script)];
  // Only a new outpoint adds its value, so a repeated Add is not counted twice.
  if (e.outpoints.insert(op).second) {
    e.total += value;
    grand_total_ += value;
  }
}

void ScriptIndex::Erase(const Bytes& script, const Outpoint& op, uint64_t value) {
  auto it = by_script_.find(Key(script));
  if (it == by_script_.end()) return;
  if (it->second.outpoints.erase(op) != 0) {
    // The caller's value is subtracted, so it must match the value given to Add.
    it->second.total -= value;
    grand_total_ -= value;
  }
  // Empty entries are removed, so ScriptCount counts only scripts holding outputs.
  if (it->second.outpoints.empty()) by_script_.erase(it);
}

uint64_t ScriptIndex::Balance(const Bytes& script) const {
  auto it = by_script_.find(Key(script));
  return it == by_script_.end() ? 0 : it->second.total;
}

const ScriptIndex::OutpointSet* ScriptIndex::Outpoints(const Bytes& script) const {
  auto it = by_script_.find(Key(script));
  return it == by_script_.end() ? nullptr : &it->second.outpoints;
}

}  // namespace murn
