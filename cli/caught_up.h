// Whether the node has caught up with its peers on one pass of the main
// loop. Three caught-up passes in a row end the initial block download.
#pragma once

#include <cstdint>

namespace murn::cli {

// `peers`: open peer connections; `h`: this pass's tip height; `prev`: the
// previous pass's; `tick`: passes so far, this one included; `best_peer`:
// the best height announced by a currently connected peer (0 for none).
// `stall_count` counts passes whose non-zero height did not move, and is
// only kept while some peer announced a height.
bool IsCaughtUp(bool regtest, bool mining, uint64_t peers, uint64_t h, uint64_t prev, int tick, uint64_t best_peer,
                int& stall_count);

}  // namespace murn::cli
