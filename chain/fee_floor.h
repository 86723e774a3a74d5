// The pool's rolling minimum fee rate: raised past the rate of what an
// eviction pushed out, so that a full pool cannot be churned for the
// price of one rate unit per transaction, and halved every ten minutes
// after its last rise.
#pragma once

#include <cstdint>

namespace murn {

// Base units per 1000 bytes: the least any pooled transaction pays, and
// the step by which an eviction raises the floor.
inline constexpr uint64_t MIN_RELAY_FEE_RATE = 1;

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
