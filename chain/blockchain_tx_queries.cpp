// Transaction look-ups through the transaction index; each takes the
// chain's lock shared once.
#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "chain/blockchain.h"

namespace murn {

// The index entry is checked against the active chain's height and the block's transaction count,
// and either failing gives nullopt. The tip height lets a caller count confirmations.
std::optional<FoundTransaction> Blockchain::FindTransaction(const Bytes32& txid) const {
  std::shared_lock lock(mutex_);
  const auto loc = tx_index_.Find(txid);
  if (!loc || loc->height >= active_chain_.size()) return std::nullopt;
  const Block& block = active_chain_[loc->height];
  if (loc->position >= block.transactions.size()) return std::nullopt;
  FoundTransaction found;
  found.height = loc->height;
  found.position = loc->position;
  found.block_hash = block.header.GetHash();
  found.block_time = block.header.time;
  found.tip_height = active_chain_.size() - 1;
  found.tx = block.transactions[loc->position];
  return found;
}

// The caller must already hold the lock. `in_range` means the transaction was found between
// heights `lo` and `hi`, and `output` is set only if `vout` exists, so a missing transaction and a
// bad output index give different results.
FoundOutput Blockchain::FindOutputLocked(const Bytes32& txid, uint32_t vout, uint64_t lo, uint64_t hi) const {
  FoundOutput found;
  const auto loc = tx_index_.FindWithin(txid, lo, hi);
  if (!loc || loc->height >= active_chain_.size()) return found;
  const auto& txs = active_chain_[loc->height].transactions;
  if (loc->position >= txs.size()) return found;
  found.in_range = true;
  const auto& outputs = txs[loc->position].outputs;
  if (vout < outputs.size()) found.output = outputs[vout];
  return found;
}

FoundOutput Blockchain::FindOutput(const Bytes32& txid, uint32_t vout, uint64_t lo, uint64_t hi) const {
  std::shared_lock lock(mutex_);
  return FindOutputLocked(txid, vout, lo, hi);
}

UtxoSummary Blockchain::GetUtxoSummary() const {
  std::shared_lock lock(mutex_);
  return UtxoSummary{script_index_.GrandTotal(), script_index_.ScriptCount()};
}

// With a tip at height 9, lo=5 and hi=100 visit heights 5 to 9. Returning false from `fn` stops
// the walk. The lookup calls the Locked variant because this thread already holds the shared lock,
// and locking a shared_mutex again on the same thread is undefined.
void Blockchain::VisitBlocks(uint64_t lo, uint64_t hi, const BlockVisitor& fn) const {
  std::shared_lock lock(mutex_);
  if (active_chain_.empty() || lo > hi) return;
  const uint64_t last = std::min<uint64_t>(hi, active_chain_.size() - 1);
  const OutputLookup lookup = [this](const Bytes32& txid, uint32_t vout, uint64_t l, uint64_t h) {
    return FindOutputLocked(txid, vout, l, h);
  };
  for (uint64_t height = lo; height <= last; ++height) {
    if (!fn(active_chain_[height], lookup)) return;
  }
}

}  // namespace murn
