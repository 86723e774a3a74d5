// Arbitrary bytes decoded as a transaction and offered to the pool on a
// small real chain: admission never crashes or throws, and a refused
// transaction leaves the pool exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "chain/mempool.h"
#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/fuzz_chain.h"

namespace {

struct Fixture {
  std::unique_ptr<murn::kit::ChainHarness> h = murn::kit::MakeFuzzChain();
  murn::Mempool empty;   // every input may be admitted here
  murn::Mempool holder;  // holds the fuzz chain's spend, for the double-spend paths
  Fixture() {
    if (holder.Add(murn::kit::FuzzSpend(*h), 0, 3, h->chain) != murn::Mempool::Accepted) std::abort();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

std::string Shape(const murn::Mempool& p) {
  std::lock_guard lock(p.mutex_);
  std::string s = std::to_string(p.entries_.size()) + "/" + std::to_string(p.total_bytes_) + "/" +
                  std::to_string(p.spent_.size()) + "/" + std::to_string(p.by_fee_rate_.size());
  for (const auto& [id, e] : p.entries_) s += "/" + id;
  return s;
}

void Offer(murn::Mempool& pool, const murn::Transaction& tx, murn::Blockchain& chain) {
  const std::string before = Shape(pool);
  const auto r = pool.Add(tx, 1000, 3, chain);
  if (r != murn::Mempool::Accepted) {
    if (Shape(pool) != before) std::abort();
    return;
  }
  const std::string id = murn::HashToHex(tx.GetTxID());
  if (!pool.Has(id)) std::abort();
  std::lock_guard lock(pool.mutex_);
  pool.RemoveInternal(id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = F();
  murn::Transaction tx;
  if (murn::Transaction::Deserialize(data, size, 0, tx) == 0) return 0;
  Offer(f.empty, tx, f.h->chain);
  Offer(f.holder, tx, f.h->chain);
  return 0;
}
