#include "net/chain_locator_view.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace murn::net {

LocatorChainView ChainLocatorView(const Blockchain& chain) {
  const Blockchain* c = &chain;
  LocatorChainView view;
  view.has_blocks = [c] {
    std::shared_lock lock(c->mutex_);
    return !c->active_chain_.empty();
  };
  view.tip_height = [c] { return c->tip_height_.load(); };
  view.tip_hash = [c] {
    std::shared_lock lock(c->mutex_);
    if (c->active_chain_.empty()) throw std::runtime_error("Chain is empty");
    return c->active_chain_.back().GetHash();
  };
  view.hash_at = [c](uint64_t height) {
    std::shared_lock lock(c->mutex_);
    if (height >= c->active_chain_.size()) throw std::out_of_range("Block height out of range");
    return c->active_chain_[height].GetHash();
  };
  return view;
}

}  // namespace murn::net
