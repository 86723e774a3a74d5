/*
 * Builds the "getblocks" request for the node's own chain from the LocatorChainView callbacks,
 * with PeerManager only framing it. Each look-up is wrapped, so a throwing callback shortens the
 * locator instead of failing the call.
 */
#include "net/locator.h"

#include <vector>

#include "net/peer_manager.h"

namespace murn::net {

P2PMessage BuildLocatorGetBlocks(uint32_t magic, const LocatorChainView& chain) {
  PeerManager builder(magic);
  const Bytes32 zero{};
  bool any = false;
  uint64_t a = 0;
  Bytes32 tip{};
  try {
    any = chain.has_blocks && chain.tip_height && chain.tip_hash && chain.hash_at && chain.has_blocks();
    if (any) {
      a = chain.tip_height();
      tip = chain.tip_hash();
    }
  } catch (...) {
    any = false;  // a chain that cannot name its tip is asked about as an empty one
  }
  if (!any) return builder.BuildGetBlocksMessage(zero, {}, zero);

  std::vector<Bytes32> locator;
  try {
    if (a >= 2) {
      // Steps double from 1 while below the tip: tip height 10 gives heights 9, 8, 6, 2, and then
      // genesis.
      for (uint64_t b = 1; b < a && locator.size() <= 15; b *= 2) locator.push_back(chain.hash_at(a - b));
    }
  } catch (...) {
  }
  try {
    locator.push_back(chain.hash_at(0));
  } catch (...) {
  }
  return builder.BuildGetBlocksMessage(tip, locator, zero);
}

}  // namespace murn::net
