// Staking queries: one address's stake and history, the lock-up tiers and
// the staking system with one row per staker. The explorer reads getstake
// and getstakinginfo in process, so their keys and orders stay fixed. Each
// ledger read is a copy taken under the ledger's lock for its own span; the
// tier engine and the chain's balances are read with no ledger lock held.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "core/json_text.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "rpc/engine_text.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Blocks counted as one day: it turns a tier's block count into days for getlockuptiers and the
// tip height into days for PayoutRate.
constexpr uint64_t kTierDayBlocks = 1440;
// Days after which PayoutRate stops growing and stays at its top rate.
constexpr uint64_t kFullRateDays = 90;
// Ceiling for both a staker's lockup multiplier and the product of his lockup and mining
// multipliers.
constexpr double kMaxMultiplier = 3.0;
// With kUncappedStakers, shares are capped at one half only when more than four stakers are
// listed, so a small set keeps its plain proportions.
constexpr double kShareCap = 0.5;
constexpr size_t kUncappedStakers = 4;

std::string Bool(bool b) { return b ? "true" : "false"; }

// Sum of the active records' amounts; 0 for an empty list or when every record is inactive.
uint64_t ActiveStake(const std::vector<StakeRecord>& records) {
  uint64_t sum = 0;
  for (const StakeRecord& r : records)
    if (r.active) sum += r.amount;
  return sum;
}

// The smallest unlock height among the active records, 0 when none.
uint64_t EarliestUnlock(const std::vector<StakeRecord>& records) {
  // `any` marks the first active record, since best starts at 0 and would otherwise win every
  // comparison.
  uint64_t best = 0;
  bool any = false;
  for (const StakeRecord& r : records) {
    if (!r.active) continue;
    if (!any || r.unlock_height < best) best = r.unlock_height;
    any = true;
  }
  return best;
}

// Blocks left before `height`, clamped at 0: unlock 1200 at tip 1000 gives 200, at tip 1300 gives
// 0; an unlock of 0 from EarliestUnlock also gives 0.
uint64_t BlocksUntil(uint64_t height, uint64_t tip) { return height > tip ? height - tip : 0; }

// One line of getstakehistory; unstake rows leave unlock_at, tier and multiplier at 0 and active
// false.
struct HistoryRow {
  std::string type;
  uint64_t amount = 0;
  uint64_t block = 0;
  uint64_t unlock_at = 0;
  bool active = false;
  std::string status;
  uint8_t tier = 0;
  double multiplier = 0;
};

// Keys in fixed order; amounts go through FormatUnits8, the multiplier shows three decimals.
std::string HistoryRowJSON(const HistoryRow& r) {
  return JsonBuilder::Object({{"type", JsonBuilder::String(r.type)},
                              {"amount_murn", FormatUnits8(r.amount)},
                              {"block", std::to_string(r.block)},
                              {"unlock_at", std::to_string(r.unlock_at)},
                              {"active", Bool(r.active)},
                              {"status", JsonBuilder::String(r.status)},
                              {"lockup_tier", std::to_string(r.tier)},
                              {"multiplier", JsonBuilder::Float(r.multiplier, 3)}});
}

std::string LockupTiersJSON() {
  std::vector<std::string> tiers;
  // Tiers are numbered 1 to 4 in the answer but read from LOCKUP_TIERS at index t - 1, so the
  // table must hold at least four rows.
  for (int t = 1; t <= 4; ++t) {
    const LockupTier& row = LOCKUP_TIERS[t - 1];
    // One formatted multiplier fills multiplier, multiplier_lo and multiplier_hi, since each tier
    // has a single value.
    const std::string m = JsonBuilder::Float(row.multiplier, 3);
    // days is blocks / kTierDayBlocks to three decimals: a tier of 2880 blocks shows 2.000.
    tiers.push_back(JsonBuilder::Object(
        {{"tier", std::to_string(t)},
         {"blocks", std::to_string(row.blocks)},
         {"days", JsonBuilder::Float(static_cast<double>(row.blocks) / static_cast<double>(kTierDayBlocks), 3)},
         {"multiplier", m},
         {"multiplier_lo", m},
         {"multiplier_hi", m},
         {"label", JsonBuilder::String(row.name)}}));
  }
  // The five figures before the table are fixed display values.
  return JsonBuilder::Object({{"max_multiplier", "3.000"},
                              {"min_stake_murn", "1000.000"},
                              {"max_stake_murn", "10000.000"},
                              {"effective_min_stake_murn", "10.000"},
                              {"effective_max_stake_murn", "10000.000"},
                              {"tiers", JsonBuilder::Array(tiers)}});
}

// Σ(amount × tier multiplier) / Σ amount over the active records, capped.
double LockupMultiplier(const std::vector<StakeRecord>& records) {
  // Example: 1000 units at multiplier 1.5 and 3000 at 2.0 give (1500 + 6000) / 4000 = 1.875; no
  // active record returns 1.0 rather than dividing by zero.
  double weighted = 0, total = 0;
  for (const StakeRecord& r : records) {
    if (!r.active) continue;
    weighted += static_cast<double>(r.amount) * TierMultiplier(r.tier);
    total += static_cast<double>(r.amount);
  }
  if (total <= 0) return 1.0;
  return std::min(kMaxMultiplier, weighted / total);
}

// Per-staker working row for getstakinginfo: staked and records come from the ledger, mining and
// lockup are filled next, combined is their capped product and share is set by ComputeShares.
struct StakerRow {
  std::string address;
  std::vector<StakeRecord> records;
  uint64_t staked = 0;
  double mining = 1.0;
  double lockup = 1.0;
  double combined = 1.0;
  double share = 0;
};

// Weights into shares; with more than four stakers one pass caps each
// share at one half and spreads the surplus over the shares below it.
void ComputeShares(std::vector<StakerRow>& rows) {
  double total = 0;
  for (StakerRow& r : rows) {
    // Weight is active stake times combined multiplier; dividing by the total makes the shares sum
    // to 1, and with total 0 every share stays 0.
    r.share = static_cast<double>(r.staked) * r.combined;
    total += r.share;
  }
  if (total > 0)
    for (StakerRow& r : rows) r.share /= total;
  // Example with five stakers, one at 0.6 and four at 0.1: excess 0.1, below 0.4, each 0.1 gains
  // 0.1 / 0.4 × 0.1 = 0.025 to reach 0.125, and the shares still sum to 1.
  if (rows.size() <= kUncappedStakers) return;
  double excess = 0;
  for (StakerRow& r : rows) {
    if (r.share > kShareCap) {
      excess += r.share - kShareCap;
      r.share = kShareCap;
    }
  }
  if (excess <= 0) return;
  double below = 0;
  for (const StakerRow& r : rows)
    if (r.share < kShareCap) below += r.share;
  // below is 0 when every other share is zero; the surplus is then dropped and the shares sum to
  // less than 1.
  if (below <= 0) return;
  for (StakerRow& r : rows)
    if (r.share < kShareCap) r.share += r.share / below * excess;
}

// The yearly payout rate grows from 2 % to 8 % over the chain's first 90 days.
double PayoutRate(uint64_t height) {
  // Example: height 64800 is 45 days, giving 0.02 + 0.06 × 0.5 = 0.05; height 0 gives 0.02 and any
  // height from 90 days on gives 0.08.
  const double days = static_cast<double>(height) / static_cast<double>(kTierDayBlocks);
  return 0.02 + 0.06 * std::min(1.0, days / static_cast<double>(kFullRateDays));
}

std::string StakerJSON(const StakerRow& r, uint64_t tip, double vault_coins, double rate) {
  // mature sums active stake already unlocked at the tip; next_unlock keeps the nearest unlock
  // still ahead, with UINT64_MAX meaning none and shown as 0.
  uint64_t mature = 0;
  uint64_t next_unlock = UINT64_MAX;
  for (const StakeRecord& rec : r.records) {
    if (!rec.active) continue;
    if (rec.unlock_height <= tip) mature += rec.amount;
    else next_unlock = std::min(next_unlock, rec.unlock_height);
  }
  // Gross is vault coins × yearly rate × share and net keeps 85 % of it: vault 1000, rate 0.05 and
  // share 0.2 give 10 gross and 8.5 net, reported under both payout_murn and payout_net_murn.
  const double gross = vault_coins * rate * r.share;
  const double net = gross * 0.85;
  // Unlike next_unlock, this is the earliest active unlock even when already passed, so
  // blocks_until_unlock can be 0 while next_unlock_blocks is not.
  const uint64_t unlock = EarliestUnlock(r.records);
  return JsonBuilder::Object({{"address", JsonBuilder::String(r.address)},
                              {"staked_murn", FormatUnits8(r.staked)},
                              {"mature_stake_murn", FormatUnits8(mature)},
                              {"next_unlock_blocks", std::to_string(next_unlock == UINT64_MAX ? 0 : next_unlock - tip)},
                              {"multiplier", JsonBuilder::Float(r.combined, 2)},
                              {"mining_multiplier", JsonBuilder::Float(r.mining, 2)},
                              {"lockup_multiplier", JsonBuilder::Float(r.lockup, 2)},
                              {"share_pct", JsonBuilder::Float(r.share * 100.0, 4)},
                              {"payout_murn", JsonBuilder::Float(net, 8)},
                              {"payout_gross_murn", JsonBuilder::Float(gross, 8)},
                              {"payout_net_murn", JsonBuilder::Float(net, 8)},
                              {"unlock_height", std::to_string(unlock)},
                              {"blocks_until_unlock", std::to_string(BlocksUntil(unlock, tip))}});
}

}  // namespace

void RpcServer::RegisterStakingQueryMethods() {
  Register("getstake", [this](const Params& params) -> std::string {
    // params[0] is the address; without a staking ledger the answer is a fixed zero object rather
    // than an error.
    if (params.empty()) throw std::invalid_argument("Missing address");
    if (!staking_) return R"({"staked_murn":0.0,"unlock_height":0,"blocks_until_unlock":0})";
    const std::vector<StakeRecord> records = staking_->GetRecords(params[0]);
    // Read after the ledger copy; ChainOf throws "Chain not ready" when the node has no chain.
    const uint64_t tip = ChainOf(this).TipHeight();
    const uint64_t unlock = EarliestUnlock(records);
    return JsonBuilder::Object({{"staked_murn", FormatUnits8(ActiveStake(records))},
                                {"unlock_height", std::to_string(unlock)},
                                {"blocks_until_unlock", std::to_string(BlocksUntil(unlock, tip))}});
  });

  Register("getstakehistory", [this](const Params& params) -> std::string {
    if (params.empty()) throw std::invalid_argument("Missing address");
    if (!staking_) return "[]";
    const std::vector<StakeRecord> stakes = staking_->GetRecords(params[0]);
    const std::vector<UnstakeRecord> unstakes = staking_->GetUnstakes(params[0]);
    const uint64_t tip = ChainOf(this).TipHeight();
    std::vector<HistoryRow> rows;
    rows.reserve(stakes.size() + unstakes.size());
    for (const StakeRecord& r : stakes) {
      // Inactive records read consumed; active ones read unlocked once the tip reaches
      // unlock_height, else locked.
      const char* status = !r.active ? "consumed" : tip >= r.unlock_height ? "unlocked" : "locked";
      rows.push_back({"stake", r.amount, r.lock_height, r.unlock_height, r.active, status, r.tier,
                      TierMultiplier(r.tier)});
    }
    for (const UnstakeRecord& u : unstakes) rows.push_back({"unstake", u.amount, u.height, 0, false, "unstaked", 0, 0});
    // Stable sort by block: at equal blocks stakes stay ahead of unstakes, as they were pushed
    // first, and each group keeps the ledger's order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HistoryRow& a, const HistoryRow& b) { return a.block < b.block; });
    std::vector<std::string> items;
    items.reserve(rows.size());
    for (const HistoryRow& r : rows) items.push_back(HistoryRowJSON(r));
    return JsonBuilder::Array(items);
  });

  Register("getlockuptiers", [](const Params&) { return LockupTiersJSON(); });

  Register("getstakinginfo", [this](const Params&) -> std::string {
    if (!staking_) return "{}";
    const Blockchain& chain = ChainOf(this);
    const uint64_t issued = chain.IssuedSupply();
    // Staking counts as active once issued supply reaches the ledger's activation_supply_; the
    // activation figure in the answer comes from the chain's StakingActivationSupply instead.
    const bool active = issued >= staking_->activation_supply_;
    const uint64_t total = staking_->TotalStaked();
    const uint64_t tip = chain.TipHeight();
    const uint64_t interval = STAKE_DISTRIBUTION_INTERVAL;
    // Blocks to the next multiple of the interval: interval 100 at tip 250 gives 50; a tip on a
    // multiple, such as 300, gives the full 100, as does tip 0.
    const uint64_t next = tip == 0 ? interval : interval - tip % interval;
    const uint64_t vault = chain.GetBalance(VaultScript());
    const uint64_t min = staking_->min_stake_ == 0 ? DEFAULT_MIN_STAKE : staking_->min_stake_;

    std::vector<StakerRow> rows;
    // Address and records are moved out of each returned staker; stakers with no active stake stay
    // in the list with weight 0.
    for (StakingLedger::Staker& s : staking_->GetStakers()) {
      StakerRow r;
      r.address = std::move(s.address);
      r.records = std::move(s.records);
      r.staked = ActiveStake(r.records);
      rows.push_back(std::move(r));
    }
    for (StakerRow& r : rows) {
      // Mining multiplier looked up by the address's payout script, 1.0 without a tier engine; the
      // combined value is capped, so lockup 2.0 with mining 2.0 yields 3.0.
      r.mining = tiers_ ? tiers_->GetTier(PayoutScriptHex(r.address)).multiplier : 1.0;
      r.lockup = LockupMultiplier(r.records);
      r.combined = std::min(kMaxMultiplier, r.lockup * r.mining);
    }
    ComputeShares(rows);

    const double vault_coins = static_cast<double>(vault) / static_cast<double>(MURN_UNITS);
    const double rate = PayoutRate(tip);
    std::vector<std::string> stakers;
    stakers.reserve(rows.size());
    for (const StakerRow& r : rows) stakers.push_back(StakerJSON(r, tip, vault_coins, rate));
    return JsonBuilder::Object({{"staking_active", Bool(active)},
                                {"activation_supply_murn", FormatUnits8(chain.StakingActivationSupply())},
                                {"current_supply_murn", FormatUnits8(issued)},
                                {"total_staked_murn", FormatUnits8(total)},
                                {"vault_balance_murn", FormatUnits8(vault)},
                                {"min_stake_murn", FormatUnits8(min)},
                                {"max_stake_murn", FormatUnits8(MAX_STAKE_PER_ADDRESS)},
                                {"lockup_blocks", "20"},
                                {"distribution_interval", std::to_string(interval)},
                                {"next_distribution_in", std::to_string(next)},
                                {"current_height", std::to_string(tip)},
                                {"stakers", JsonBuilder::Array(stakers)}});
  });
}

}  // namespace murn
