// The small deterministic chain the fuzz targets and their seed corpora
// share: genesis and three mined blocks, the second holding a spend.
#pragma once

#include <memory>

#include "kit/chain_harness.h"

namespace murn::kit {

std::unique_ptr<ChainHarness> MakeFuzzChain();
// A valid two-input spend of the miner's coinbase outputs of blocks 2 and 3
// (both unspent on the fuzz chain).
Transaction FuzzSpend(ChainHarness& h);

}  // namespace murn::kit
