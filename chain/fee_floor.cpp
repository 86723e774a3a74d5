/*
 * Holds one rate and the time it was set; Current decays it by half every HALF_LIFE_SECONDS, and
 * Raise replaces it only when above the decayed value.
 */
#include "chain/fee_floor.h"

#include <algorithm>
#include <cmath>

namespace murn {

void FeeFloor::Raise(uint64_t rate, int64_t now) {
  const uint64_t current = Current(now);
  if (rate <= current) return;
  rate_ = rate;
  set_at_ = now;
}

uint64_t FeeFloor::Current(int64_t now) const {
  if (rate_ <= MIN_RELAY_FEE_RATE) return MIN_RELAY_FEE_RATE;
  const double halves = static_cast<double>(std::max<int64_t>(0, now - set_at_)) / HALF_LIFE_SECONDS;
  const double decayed = static_cast<double>(rate_) * std::exp2(-halves);
  return std::max(MIN_RELAY_FEE_RATE, static_cast<uint64_t>(decayed));
}

}  // namespace murn
