// The queue of token operations waiting for the node's own blocks.
#include <algorithm>
#include <stdexcept>

#include "node/murn_node.h"

namespace murn {

void MurnNode::QueueTokenOp(const TokenOpData& op) {
  // Validated before the lock is taken; a refused op throws with CheckTokenOp's text and is never
  // queued.
  const std::string refusal = CheckTokenOp(op);
  if (!refusal.empty()) throw std::invalid_argument(refusal);
  std::lock_guard lock(token_ops_mutex_);
  token_ops_.push_back(op);
}

std::vector<TokenOpData> MurnNode::TokenOpSnapshot() {
  std::lock_guard lock(token_ops_mutex_);
  // A copy, so the caller can read it without holding the lock.
  return token_ops_;
}

void MurnNode::TrimTokenOps(size_t count) {
  std::lock_guard lock(token_ops_mutex_);
  // Drops the oldest `count` ops from the front; a count past the end empties the queue rather
  // than failing.
  const size_t n = std::min(count, token_ops_.size());
  token_ops_.erase(token_ops_.begin(), token_ops_.begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace murn
