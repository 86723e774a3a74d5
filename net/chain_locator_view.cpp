/*
 * Builds the locator's view from lambdas holding a pointer to the chain, so each call reads the
 * chain's state at that moment.
 */
#include "net/chain_locator_view.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

namespace murn::net {

LocatorChainView ChainLocatorView(const Blockchain& chain) {
  const Blockchain* c = &chain;
  LocatorChainView view;
  view.has_blocks = [c] { return !c->Empty(); };
  view.tip_height = [c] { return c->TipHeight(); };
  view.tip_hash = [c] {
    auto tip = c->TipHeader();
    // Callers should check has_blocks first; an empty chain throws here instead of giving a hash.
    if (!tip) throw std::runtime_error("Chain is empty");
    return tip->hash;
  };
  view.hash_at = [c](uint64_t height) {
    auto hash = c->ActiveHashAt(height);
    // A height with no active block throws std::out_of_range.
    if (!hash) throw std::out_of_range("Block height out of range");
    return *hash;
  };
  return view;
}

}  // namespace murn::net
