#include "cli/caught_up.h"

namespace murn::cli {

namespace {

// A stalled node this close to its best peer is as far as it will get: the
// peer may be announcing blocks it has not sent yet.
constexpr uint64_t kStallTolerance = 49;
constexpr int kStallPasses = 5;
// A lone miner starting a chain waits this many passes for a peer first.
constexpr int kLoneMinerTicks = 10;

}  // namespace

bool IsCaughtUp(bool regtest, bool mining, uint64_t peers, uint64_t h, uint64_t prev, int tick, uint64_t best_peer,
                int& stall_count) {
  if (regtest) return true;
  if (mining && peers == 0 && h == 0 && tick >= kLoneMinerTicks) return true;
  if (best_peer > 0) {
    if (h == prev && h != 0) {
      ++stall_count;
      return h >= best_peer || (stall_count >= kStallPasses && best_peer - h <= kStallTolerance);
    }
    stall_count = 0;
    return h >= best_peer;
  }
  return peers > 0 && h > 0;
}

}  // namespace murn::cli
