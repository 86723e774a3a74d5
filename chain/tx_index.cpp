/*
 * Maps each transaction id to every active-chain location holding it, with the highest kept apart
 * in `top` so Find needs no search. AddBlock and RemoveBlock call Add or Remove once per
 * transaction, keyed by the block's height and the transaction's index in it. FindWithin falls
 * back through the ascending `lower` list, and repeats_ tracks the total size of all lower lists
 * for ByteEstimate.
 */
#include "chain/tx_index.h"

#include <algorithm>

namespace murn {
namespace {

// Height first, then position in the block.
bool Before(const TxLocation& a, const TxLocation& b) {
  return a.height != b.height ? a.height < b.height : a.position < b.position;
}

}  // namespace

void TxIndex::AddBlock(const Block& block) {
  for (size_t i = 0; i < block.transactions.size(); ++i) {
    Add(block.transactions[i].GetTxID(), TxLocation{block.height, static_cast<uint32_t>(i)});
  }
}

void TxIndex::RemoveBlock(const Block& block) {
  for (size_t i = 0; i < block.transactions.size(); ++i) {
    Remove(block.transactions[i].GetTxID(), TxLocation{block.height, static_cast<uint32_t>(i)});
  }
}

void TxIndex::Add(const Bytes32& txid, TxLocation loc) {
  auto [it, fresh] = by_id_.try_emplace(txid, Entry{loc, {}});
  if (fresh) return;
  Entry& e = it->second;
  if (e.top == loc) return;
  // A higher location becomes top, and the old top is filed into lower instead.
  if (Before(e.top, loc)) std::swap(e.top, loc);
  auto pos = std::lower_bound(e.lower.begin(), e.lower.end(), loc, Before);
  if (pos != e.lower.end() && *pos == loc) return;
  e.lower.insert(pos, loc);
  ++repeats_;
}

void TxIndex::Remove(const Bytes32& txid, TxLocation loc) {
  auto it = by_id_.find(txid);
  if (it == by_id_.end()) return;
  Entry& e = it->second;
  if (e.top == loc) {
    if (e.lower.empty()) {
      by_id_.erase(it);
      return;
    }
    // lower is ascending, so its last item is the next highest location and takes over as top.
    e.top = e.lower.back();
    e.lower.pop_back();
    --repeats_;
    if (e.lower.empty()) e.lower.shrink_to_fit();
    return;
  }
  auto pos = std::lower_bound(e.lower.begin(), e.lower.end(), loc, Before);
  if (pos != e.lower.end() && *pos == loc) {
    e.lower.erase(pos);
    --repeats_;
  }
}

std::optional<TxLocation> TxIndex::Find(const Bytes32& txid) const {
  auto it = by_id_.find(txid);
  if (it == by_id_.end()) return std::nullopt;
  return it->second.top;
}

std::optional<TxLocation> TxIndex::FindWithin(const Bytes32& txid, uint64_t lo, uint64_t hi) const {
  auto it = by_id_.find(txid);
  if (it == by_id_.end() || lo > hi) return std::nullopt;
  const Entry& e = it->second;
  if (e.top.height >= lo && e.top.height <= hi) return e.top;
  // From the highest down, the first location at or below hi decides: if it is under lo, all the
  // rest are too, so the loop stops.
  for (auto l = e.lower.rbegin(); l != e.lower.rend(); ++l) {
    if (l->height <= hi) {
      if (l->height >= lo) return *l;
      break;
    }
  }
  return std::nullopt;
}

size_t TxIndex::ByteEstimate() const {
  // A node holds the key, the entry, the next pointer and the cached hash.
  constexpr size_t node = sizeof(Bytes32) + sizeof(Entry) + 2 * sizeof(void*);
  return by_id_.size() * node + by_id_.bucket_count() * sizeof(void*) + repeats_ * sizeof(TxLocation);
}

}  // namespace murn
