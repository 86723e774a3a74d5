/*
 * Rates a payout script by how many recent windows it was active in, and renders tiers as JSON.
 * GetTier walks a fixed five-row table from the highest tier down and takes the first row whose
 * active-window count meets that row's threshold. GetTierJSON adds the script's block count and,
 * when a staking ledger was given, the address's stake. GetAllTiersJSON lists the table from level
 * 0 upward without touching the chain.
 */
#include "ledgers/tier_engine.h"

#include <iterator>
#include <mutex>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "core/json_text.h"
#include "ledgers/staking_ledger.h"

namespace murn {

namespace {

// A script qualifies for a row when at least `needed` of the last `windows` windows, counted back
// from the tip, are active.
struct TierRow {
  int32_t tier;
  const char* name;
  double multiplier;
  uint64_t windows;  // examined
  uint64_t needed;   // active windows needed
  const char* description;
};

// Tested from the top; the first row whose test passes is the tier.
constexpr TierRow kTiers[] = {
    {5, "Diamond", 3.0, 1'095, 900, "900 of last 1,095 days active"},
    {4, "Platinum", 2.5, 365, 300, "300 of last 365 days active"},
    {3, "Gold", 2.0, 180, 150, "150 of last 180 days active"},
    {2, "Silver", 1.5, 30, 21, "21 of last 30 days active"},
    {1, "Bronze", 1.25, 14, 7, "7 of last 14 days active"},
};

constexpr char kTierZeroHint[] = "Mine at least 7 of the last 14 days to reach Bronze";

uint64_t BlocksOf(const Blockchain& chain, const std::string& script_hex) { return chain.GetBlocksMined(script_hex); }

// Returns the name of the level one above `tier`. Diamond (5), and any value outside 0 to 4, has
// no next level, so next_tier is written as an empty string.
const char* NextTierName(int32_t tier) {
  switch (tier) {
    case 0: return "Bronze";
    case 1: return "Silver";
    case 2: return "Gold";
    case 3: return "Platinum";
    case 4: return "Diamond";
    default: return "";
  }
}

}  // namespace

TierInfo TierEngine::GetTier(const std::string& script_hex) const {
  // The tip height is read once, so every row's window count is measured back from the same
  // height.
  const uint64_t h = chain_->TipHeight();
  TierInfo info;
  info.blocks_mined = BlocksOf(*chain_, script_hex);
  // Each count takes the read lock on its own, so a block committed between
  // two steps may be seen by the later one.
  for (const auto& row : kTiers) {
    const uint64_t active = chain_->GetActiveWindowCount(script_hex, row.windows, h);
    // Worked example: a script active in 25 of the last 30 windows but only 100 of the last 180
    // fails Diamond, Platinum and Gold (100 < 150). It then passes Silver (25 ≥ 21) and gets tier
    // 2 with multiplier 1.5.
    if (active < row.needed) continue;
    info.tier = row.tier;
    info.multiplier = row.multiplier;
    info.name = row.name;
    info.description = row.description;
    info.rolling_window = true;
    info.windows_active = active;
    info.windows_total = row.windows;
    info.windows_required = row.needed;
    return info;
  }
  // A tier-0 result keeps rolling_window false and the other defaults. TierFieldsJSON therefore
  // reports it with the block_count keys, both 0, and next_tier "Bronze".
  info.description = kTierZeroHint;
  return info;
}

std::string TierFieldsJSON(const TierInfo& info, const std::string& inserted) {
  std::string out = "\"tier\":" + std::to_string(info.tier);
  // The name and description are escaped here because a TierInfo can carry any text, unlike the
  // constant table below.
  out += ",\"name\":\"" + JsonEscape(info.name) + '"';
  out += ",\"multiplier\":" + FormatFixed(info.multiplier, 2);
  out += ",\"description\":\"" + JsonEscape(info.description) + '"';
  out += inserted;
  out += ",\"next_tier\":\"";
  out += NextTierName(info.tier);
  out += '"';
  if (info.rolling_window) {
    out += ",\"type\":\"rolling_window\",\"windows_active\":" + std::to_string(info.windows_active);
    out += ",\"windows_total\":" + std::to_string(info.windows_total);
    out += ",\"windows_required\":" + std::to_string(info.windows_required);
  } else {
    out += ",\"type\":\"block_count\",\"blocks_required\":" + std::to_string(info.blocks_required);
    out += ",\"blocks_to_next\":" + std::to_string(info.blocks_to_next);
  }
  return out;
}

std::string TierEngine::GetTierJSON(const std::string& script_hex, const std::string& address) const {
  const TierInfo info = GetTier(script_hex);
  // Without a staking ledger the stake is shown as 0.
  const uint64_t stake = staking_ != nullptr ? staking_->GetStake(address) : 0;
  // The block count is queried again rather than taken from `info`, so it can include a block
  // committed after GetTier ran.
  const std::string counts = ",\"blocks_mined\":" + std::to_string(BlocksOf(*chain_, script_hex)) +
                             ",\"staked_murn\":" + FormatUnits8(stake);
  return "{" + TierFieldsJSON(info, counts) + "}";
}

std::string TierEngine::GetAllTiersJSON() const {
  // Level 0 has no table row, so its entry is written out by hand, with multiplier text matching
  // FormatFixed's two decimals.
  std::string out =
      "[{\"level\":0,\"name\":\"\",\"multiplier\":1.00,\"type\":\"rolling_window\",\"requirement\":\"Just mine\"}";
  // Level order is the table's reverse.
  for (auto it = std::rbegin(kTiers); it != std::rend(kTiers); ++it) {
    out += ",{\"level\":" + std::to_string(it->tier);
    out += ",\"name\":\"";
    // Names and descriptions are copied unescaped; the table's literals contain no quote or
    // backslash.
    out += it->name;
    out += "\",\"multiplier\":" + FormatFixed(it->multiplier, 2);
    out += ",\"type\":\"rolling_window\",\"requirement\":\"";
    out += it->description;
    out += "\"}";
  }
  out += ']';
  return out;
}

}  // namespace murn
