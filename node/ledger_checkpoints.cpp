/*
 * Ledger copies are held in a deque in ascending height. Take drops copies at or above the new one
 * and those at or below height − window. Newest pops from the back until a copy lies on the active
 * chain.
 */
#include "node/ledger_checkpoints.h"

namespace murn {

void LedgerCheckpoints::Take(LedgerCheckpoint&& cp) {
  while (!list_.empty() && list_.back().height >= cp.height) list_.pop_back();
  // For example, with window 1000, a copy at 2500 drops those at 1500 or below.
  const uint64_t floor = cp.height > window_ ? cp.height - window_ : 0;
  while (!list_.empty() && list_.front().height <= floor) list_.pop_front();
  list_.push_back(std::move(cp));
}

const LedgerCheckpoint* LedgerCheckpoints::Newest(uint64_t height,
                                                  const std::function<bool(uint64_t, const Bytes32&)>& on_chain) {
  while (!list_.empty() && (list_.back().height > height || !on_chain(list_.back().height, list_.back().hash))) {
    list_.pop_back();
  }
  return list_.empty() ? nullptr : &list_.back();
}

}  // namespace murn
