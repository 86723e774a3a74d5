// Mining tiers: a miner's rating by the number of recent 1440-block
// windows in which a coinbase paid its script. No state of its own.
#pragma once

#include <cstdint>
#include <string>

namespace murn {

class Blockchain;
class StakingLedger;

struct TierInfo {
  int32_t tier = 0;
  double multiplier = 1.0;
  std::string name;
  std::string description;
  bool rolling_window = false;
  uint64_t blocks_required = 0;
  uint64_t blocks_mined = 0;
  uint64_t blocks_to_next = 0;
  uint64_t windows_active = 0;
  uint64_t windows_total = 0;
  uint64_t windows_required = 0;
};

// The tier's keys "tier", "name", "multiplier", "description", then
// `inserted` (finished members with a leading comma, or empty), then
// "next_tier", "type" and that type's keys; no braces.
std::string TierFieldsJSON(const TierInfo& info, const std::string& inserted);

class TierEngine {
 public:
  TierEngine(const Blockchain* chain, const StakingLedger* staking) : chain_(chain), staking_(staking) {}

  const Blockchain* chain_;
  const StakingLedger* staking_;

  // `script_hex` is the lowercase hex of a payout script. Takes the chain's
  // read lock once per step, never two locks at once.
  TierInfo GetTier(const std::string& script_hex) const;
  // `address` selects the stake shown.
  std::string GetTierJSON(const std::string& script_hex, const std::string& address) const;
  std::string GetAllTiersJSON() const;
};

}  // namespace murn
