// The "getblocks" a node sends for its own chain.
#pragma once

#include <cstdint>
#include <functional>

#include "core/bytes.h"
#include "net/p2p_message.h"

namespace murn::net {

// The chain look-ups the locator needs. Any of them may throw; the chain's
// owner wires them (an unset view reads as an empty chain).
struct LocatorChainView {
  // Whether the active chain holds any block.
  std::function<bool()> has_blocks;
  std::function<uint64_t()> tip_height;
  std::function<Bytes32()> tip_hash;
  // Hash of the active-chain block at a height; throws when there is none.
  std::function<Bytes32(uint64_t)> hash_at;
};

// Tip first, then the blocks at a-1, a-2, a-4, ... below tip height a (while
// the step is below a, at most 15 of them), then the genesis block; a zero
// stop hash. An empty chain gives a zero tip and no entries. A failed look-up
// ends the walk.
P2PMessage BuildLocatorGetBlocks(uint32_t magic, const LocatorChainView& chain);

}  // namespace murn::net
