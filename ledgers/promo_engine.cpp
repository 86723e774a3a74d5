/*
 * Validates and records reward promotions, and answers which multiplier applies at a height. Under
 * mutex_, ActivatePromo checks the multiplier, the duration, the vault minimum, the cooldown
 * against every active promotion and the cost cap. Only then does it append a period. MultiplierAt
 * and ToJSON read the same list under the same lock.
 */
#include "ledgers/promo_engine.h"

#include <cmath>
#include <limits>

#include "core/json_text.h"

namespace murn {

namespace {

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// Example: multiplier 1.5 gives trunc(95129375.5) = 95129375 per block; over 1440 blocks that is
// 136986300000 units.
uint64_t PromoCost(uint64_t duration, double multiplier) {
  // Truncate the per-block amount first, then multiply.
  const auto per_block = static_cast<uint64_t>((multiplier - 1.0) * PROMO_UNITS_PER_BLOCK);
  return duration * per_block;
}

uint64_t PromoCap(uint64_t vault_balance) {
  return static_cast<uint64_t>(static_cast<double>(vault_balance) * PROMO_MAX_VAULT_PCT / 100.0);
}

std::string PromoEngine::ActivatePromo(const std::string& name, uint64_t start, uint64_t duration, double multiplier,
                                       uint64_t vault_balance, const std::string& activated_by) {
  std::lock_guard<std::mutex> lock(mutex_);
  // NaN passes both comparisons, and its cost conversion is undefined.
  if (!std::isfinite(multiplier) || multiplier < 1.0 || multiplier > PROMO_MAX_MULTIPLIER)
    return "error:multiplier must be 1.0\xE2\x80\x93" "2.000000";
  if (duration == 0 || duration > PROMO_MAX_DURATION)
    return "error:duration must be 1\xE2\x80\x93" "1440 blocks (max 1 day)";
  if (vault_balance < PROMO_MIN_VAULT) return "error:vault balance below minimum (5 MURN required)";
  for (const auto& p : promos_) {
    // Saturating the end keeps a huge end height from wrapping into a small sum that would let a
    // new promotion through. A start is blocked while it is below end plus the cooldown.
    if (p.active && SaturatingAdd(p.end_height, PROMO_COOLDOWN_BLOCKS) > start)
      return "error:cooldown \xE2\x80\x94 must wait 43200 blocks after previous promo (id=" + std::to_string(p.id) +
             ")";
  }
  const uint64_t cost = PromoCost(duration, multiplier);
  const uint64_t cap = PromoCap(vault_balance);
  // Example: a vault of 500000000 units caps the cost at 60000000, so even 1440 blocks at 1.5 is
  // refused.
  if (cost > cap)
    return "error:promo cost (" + std::to_string(cost) + " mrn) exceeds 12.000000% of vault (" +
           std::to_string(cap) + " mrn max)";

  PromoPeriod p;
  // An id is used up only on success; a rejected request leaves next_id_ unchanged.
  p.id = next_id_++;
  p.name = name;
  p.start_height = start;
  p.end_height = SaturatingAdd(start, duration);
  p.multiplier = multiplier;
  p.cost = cost;
  p.active = true;
  p.activated_by = activated_by;
  p.created_time = clock_() / 1000;
  promos_.push_back(std::move(p));
  return std::to_string(cost);
}

// ToJSON already holds mutex_, and std::mutex is not recursive, so the work without locking lives
// here and MultiplierAt wraps it. Ranges are half-open, and among overlapping promotions the
// largest multiplier wins.
double PromoEngine::MultiplierAtLocked(uint64_t height) const {
  double best = 1.0;
  for (const auto& p : promos_)
    if (p.active && p.start_height <= height && height < p.end_height && p.multiplier > best) best = p.multiplier;
  return best;
}

double PromoEngine::MultiplierAt(uint64_t height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return MultiplierAtLocked(height);
}

std::string PromoEngine::ToJSON(uint64_t height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "{\"current_multiplier\":" + FormatFixed(MultiplierAtLocked(height), 4) + ",\"promos\":[";
  bool first = true;
  for (const auto& p : promos_) {
    if (!first) out += ',';
    first = false;
    out += "{\"id\":" + std::to_string(p.id);
    out += ",\"name\":\"" + JsonEscape(p.name) + '"';
    out += ",\"start\":" + std::to_string(p.start_height);
    out += ",\"end\":" + std::to_string(p.end_height);
    out += ",\"multiplier\":" + FormatFixed(p.multiplier, 4);
    out += ",\"active\":";
    // A period shows as active only while its flag is set and height is before its end;
    // blocks_left clamps to zero instead of wrapping.
    out += (p.active && height < p.end_height) ? "true" : "false";
    out += ",\"blocks_left\":" + std::to_string(p.end_height > height ? p.end_height - height : 0);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace murn
