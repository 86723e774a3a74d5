// Reward promotions: height ranges in which the node's own blocks pay the
// subsidy times a multiplier, funded by the vault. In memory only.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ledgers/wall_clock.h"

namespace murn {

inline constexpr double PROMO_MAX_MULTIPLIER = 2.0;
inline constexpr uint64_t PROMO_MAX_DURATION = 1'440;
inline constexpr uint64_t PROMO_MIN_VAULT = 500'000'000;
inline constexpr uint64_t PROMO_COOLDOWN_BLOCKS = 43'200;
inline constexpr double PROMO_MAX_VAULT_PCT = 12.0;
// The extra subsidy of one block at multiplier m is (m − 1) times this.
inline constexpr double PROMO_UNITS_PER_BLOCK = 190'258'751.0;

struct PromoPeriod {
  uint64_t id = 0;
  std::string name;
  uint64_t start_height = 0;
  uint64_t end_height = 0;  // first height after the promotion
  double multiplier = 1.0;
  uint64_t cost = 0;
  bool active = true;
  std::string activated_by;
  int64_t created_time = 0;  // seconds since the epoch
};

// duration × trunc((multiplier − 1) × units per block), modulo 2^64.
uint64_t PromoCost(uint64_t duration, double multiplier);
// trunc(vault × 12 / 100).
uint64_t PromoCap(uint64_t vault_balance);

class PromoEngine {
 public:
  explicit PromoEngine(WallClockMs clock = SystemClockMs) : clock_(std::move(clock)) {}

  // The mining loop reads promos_ directly while holding it.
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::vector<PromoPeriod> promos_;

  // The cost in base units as decimal text, or an "error:" text. Debits
  // nothing: the caller debits the vault with the answered cost.
  std::string ActivatePromo(const std::string& name, uint64_t start, uint64_t duration, double multiplier,
                            uint64_t vault_balance, const std::string& activated_by);
  std::string ToJSON(uint64_t height) const;
  // The largest multiplier of the promotions running at `height`; 1.0 when
  // none is.
  double MultiplierAt(uint64_t height) const;

 private:
  double MultiplierAtLocked(uint64_t height) const;

  WallClockMs clock_;
};

}  // namespace murn
