#include "chain/mempool_memory.h"

#include <algorithm>
#include <map>
#include <string>

#include "chain/mempool.h"

namespace murn {
namespace {

// A heap block as a general-purpose allocator hands it out: a word of
// header, 16-byte granules, 32 bytes at least.
uint64_t HeapBlock(uint64_t n) { return n == 0 ? 0 : std::max<uint64_t>(32, (n + 8 + 15) & ~uint64_t{15}); }

// A string's own heap block; short ones live inside the object.
uint64_t StringHeap(size_t length) { return length < 16 ? 0 : HeapBlock(length + 1); }

// A node of an unordered container: the value, the next pointer and the
// cached hash, plus its share of the bucket array.
template <typename Value>
uint64_t HashNode() {
  return HeapBlock(sizeof(Value) + 2 * sizeof(void*)) + 2 * sizeof(void*);
}

uint64_t Digits(uint32_t v) {
  uint64_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

}  // namespace

uint64_t PooledEntryMemory(const Transaction& tx) {
  constexpr uint64_t kIdChars = 64;
  uint64_t m = HashNode<std::pair<const std::string, MempoolEntry>>() + StringHeap(kIdChars);
  // The rate index: a tree node of four words around the (rate, id) pair.
  m += HeapBlock(4 * sizeof(void*) + sizeof(std::pair<const uint64_t, std::string>)) + StringHeap(kIdChars);
  m += HeapBlock(tx.inputs.size() * sizeof(TxInput));
  for (const auto& in : tx.inputs) {
    m += HeapBlock(in.script_sig.size());
    // Its outpoint key in the spent set.
    m += HashNode<std::string>() + StringHeap(kIdChars + 1 + Digits(in.prev_index));
  }
  m += HeapBlock(tx.outputs.size() * sizeof(TxOutput));
  for (const auto& out : tx.outputs) m += HeapBlock(out.script_pubkey.size());
  return m;
}

}  // namespace murn
