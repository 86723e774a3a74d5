// The locator's look-ups answered from the node's chain.
#pragma once

#include "chain/blockchain.h"
#include "net/locator.h"

namespace murn::net {

// Each look-up takes the chain's read lock on its own; the chain must outlive
// the view.
LocatorChainView ChainLocatorView(const Blockchain& chain);

}  // namespace murn::net
