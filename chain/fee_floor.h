// The pool's rolling minimum fee rate: raised past the rate of what an
// eviction pushed out by a whole incremental rate, so that a full pool
// cannot be churned for a few units per transaction, and halved every ten
// minutes after its last rise.
#pragma once

#include <cstdint>

namespace murn {

// Base units per 1000 bytes: the least any pooled transaction pays.
inline constexpr uint64_t MIN_RELAY_FEE_RATE = 1;
// Base units per 1000 bytes an eviction raises the floor above the evicted
// rate: the smallest fee rate the node suggests (0.00001 coin per kB), so
// that each round of churn costs what an honest sender pays anyway.
inline constexpr uint64_t INCREMENTAL_RELAY_FEE_RATE = 1'000;

class FeeFloor {
 public:
  static constexpr int64_t HALF_LIFE_SECONDS = 600;

  // The floor becomes at least `rate` from `now` (Unix seconds) on.
  void Raise(uint64_t rate, int64_t now);
  // The decayed floor at `now`; never below MIN_RELAY_FEE_RATE.
  uint64_t Current(int64_t now) const;

 private:
  uint64_t rate_ = 0;  // at set_at_
  int64_t set_at_ = 0;
};

}  // namespace murn
