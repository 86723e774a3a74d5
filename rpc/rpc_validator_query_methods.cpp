// Validator queries: the active validators, one height's endorsements, one
// key's registration, a validator's paged endorsement history with its
// estimated rewards, and the mark of paid rewards. The registry and the
// staking ledger are each locked for one look-up or copy at a time, so the
// parts of one answer may come from two ledger states.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/json_text.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Heights from tip−100 through the tip, which is 101 heights, starting no lower than 1.
constexpr uint64_t kEstimateWindow = 100;
// The history walks from the tip down to tip−10,000 inclusive, or down to height 0 on a shorter
// chain.
constexpr uint64_t kHistoryWindow = 10'000;
// The largest per_page value; larger requests are clamped to it.
constexpr int kMaxPerPage = 500;

// A JSON boolean literal.
std::string Bool(bool b) { return b ? "true" : "false"; }

// 66 hex digits of a compressed public key.
bool IsPubKeyText(const std::string& text) {
  // A compressed key starts with 02 or 03. The hex digits may be in either case.
  return text.size() == 66 && (text.compare(0, 2, "02") == 0 || text.compare(0, 2, "03") == 0) &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Base units as coins in a double, used for display and estimates.
double Coins(uint64_t units) { return static_cast<double>(units) / static_cast<double>(MURN_UNITS); }

uint64_t HeightParam(const RpcServer::Params& params) {
  // The height is always the first parameter.
  return ReadWholeOr(params[0], "Invalid height");
}

// The endorsement pool's coins shared over the endorsements of the last
// 101 heights (one share when there are none).
double RewardEstimate(const Blockchain& chain, const ValidatorRegistry* registry) {
  // Example: with a tip at 50, the walk covers heights 1 through 50. With a tip at 500, it covers
  // 400 through 500.
  const uint64_t tip = chain.TipHeight();
  uint64_t count = 0;
  if (registry) {
    for (uint64_t h = std::max<uint64_t>(1, tip > kEstimateWindow ? tip - kEstimateWindow : 0); h <= tip; ++h)
      count += registry->GetEndorsements(h).size();
  }
  const double pool = Coins(chain.GetBalance(AddressToScript(ENDORSEMENT_POOL_ADDRESS)));
  // With no endorsements counted, or no registry, the whole pool balance is the estimate.
  return pool / static_cast<double>(count == 0 ? 1 : count);
}

// One endorsement kept for the page: its height and whether its reward is paid.
struct HistoryEntry {
  uint64_t height;
  bool paid;
};

}  // namespace

void RpcServer::RegisterValidatorQueryMethods() {
  Register("getvalidators", [this](const Params&) {
    // Without a registry or staking ledger, each field falls back to inactive, zero or empty.
    const bool active = validators_ && validators_->SystemActive();
    const uint64_t total = staking_ ? staking_->TotalStaked() : 0;
    // A minimum of zero in the registry means the built-in default applies.
    const uint64_t min = validators_ && validators_->min_validator_stake_ != 0 ? validators_->min_validator_stake_
                                                                                : DEFAULT_MIN_VALIDATOR_STAKE;
    const std::vector<ValidatorRecord> list = validators_ ? validators_->GetValidators() : std::vector<ValidatorRecord>{};
    std::vector<std::string> items;
    items.reserve(list.size());
    for (const ValidatorRecord& v : list) {
      const uint64_t stake = staking_ ? staking_->GetStake(v.address) : 0;
      items.push_back(JsonBuilder::Object({{"pubkey", JsonBuilder::String(v.pubkey_hex)},
                                           {"address", JsonBuilder::String(v.address)},
                                           {"registered_height", std::to_string(v.registered_height)},
                                           {"staked_murn", JsonBuilder::Float(Coins(stake), 2)}}));
    }
    // The count is the copy's length, so it always agrees with the list.
    return JsonBuilder::Object({{"system_active", Bool(active)},
                                {"unlock_threshold_murn", FormatUnits8(VALIDATOR_ACTIVATION_STAKE)},
                                {"total_staked_murn", FormatUnits8(total)},
                                {"min_stake_murn", FormatUnits8(min)},
                                {"validator_count", std::to_string(list.size())},
                                {"validators", JsonBuilder::Array(items)}});
  });

  Register("getblockendorsements", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Usage: getblockendorsements <height>");
    // An unparsable height is refused with "Invalid height".
    const uint64_t height = HeightParam(params);
    const std::vector<EndorsementRecord> records =
        validators_ ? validators_->GetEndorsements(height) : std::vector<EndorsementRecord>{};
    std::vector<std::string> items;
    items.reserve(records.size());
    for (const EndorsementRecord& r : records) {
      items.push_back(JsonBuilder::Object({{"pubkey", JsonBuilder::String(r.pubkey_hex)},
                                           {"address", JsonBuilder::String(r.address)},
                                           {"reward_paid", Bool(r.reward_paid)}}));
    }
    return JsonBuilder::Object({{"height", std::to_string(height)},
                                {"endorsements", JsonBuilder::Array(items)},
                                {"count", std::to_string(records.size())}});
  });

  Register("getvalidatorinfo", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Usage: getvalidatorinfo <pubkey_hex>");
    // The key text goes to the registry as given. Only the echo below is filtered.
    const bool registered = validators_ && validators_->IsActiveKeyText(params[0]);
    const bool active = validators_ && validators_->SystemActive();
    // Named back only when it is a public key's text or short enough to
    // quote, never a private key pasted into the slot.
    const bool echo = MayEcho(params[0]) || IsPubKeyText(params[0]);
    return JsonBuilder::Object({{"pubkey", JsonBuilder::String(echo ? params[0] : "")},
                                {"registered", Bool(registered)},
                                {"system_active", Bool(active)}});
  });

  Register("markvalidatorrewardspaid", [this](const Params& params) -> std::string {
    // Without a registry, the method answers before reading the height.
    if (!validators_) return R"({"marked":0})";
    if (params.empty()) throw std::invalid_argument("Usage: markvalidatorrewardspaid <height>");
    const uint64_t height = HeightParam(params);
    validators_->MarkRewardsPaid(height);
    // The hook persists the new mark; when it reports failure, the call fails.
    if (on_rewards_paid_ && !on_rewards_paid_(height))
      throw std::runtime_error("Could not store the paid-through height");
    // The registry clamps the mark to the blocks it has applied.
    return JsonBuilder::Object(
        {{"marked", "true"}, {"through_height", std::to_string(validators_->GetPaidThroughHeight())}});
  });

  Register("getvalidatorhistory", [this](const Params& params) {
    if (params.empty())
      throw std::invalid_argument("Usage: getvalidatorhistory <address> [page] [per_page] [filter]");
    const Blockchain& chain = ChainOf(this);
    const std::string& address = params[0];
    const auto page = static_cast<int64_t>(
        std::max<uint64_t>(1, params.size() > 1 ? ReadWholeOr(params[1], "Invalid page", INT32_MAX) : 1));
    const auto per_page = static_cast<int64_t>(std::clamp<uint64_t>(
        params.size() > 2 ? ReadWholeOr(params[2], "Invalid per_page") : 20, 1, kMaxPerPage));
    std::string filter = params.size() > 3 ? params[3] : "all";
    // Any other filter word is treated as all.
    if (filter != "paid" && filter != "pending") filter = "all";

    const double estimate = RewardEstimate(chain, validators_);
    const uint64_t tip = chain.TipHeight();
    const uint64_t lowest = tip > kHistoryWindow ? tip - kHistoryWindow : 0;
    uint64_t paid_count = 0, pending_count = 0;
    std::vector<HistoryEntry> kept;
    // The loop visits each height from the tip down, so kept runs newest first.
    for (uint64_t h = tip + 1; validators_ && h-- > lowest;) {
      for (const EndorsementRecord& r : validators_->GetEndorsements(h)) {
        if (r.address != address) continue;
        // Both counts cover every matching endorsement, whatever the filter.
        ++(r.reward_paid ? paid_count : pending_count);
        if (filter == "all" || (filter == "paid") == r.reward_paid) kept.push_back({h, r.reward_paid});
      }
    }
    const uint64_t n = kept.size();
    const uint64_t size = static_cast<uint64_t>(per_page);
    // Example: with 45 kept entries and 20 per page, page 3 gives entries 40 to 45, and page 4
    // starts at 45 and comes back empty.
    const uint64_t from = std::min(n, static_cast<uint64_t>(page - 1) * size);
    const uint64_t to = std::min(n, static_cast<uint64_t>(page) * size);
    // Every listed endorsement carries the same estimate, not its actual payout.
    const std::string reward = JsonBuilder::Float(estimate, 8);
    std::vector<std::string> items;
    for (uint64_t i = from; i < to; ++i) {
      items.push_back(JsonBuilder::Object({{"height", std::to_string(kept[i].height)},
                                           {"reward_murn", reward},
                                           {"reward_paid", Bool(kept[i].paid)}}));
    }
    // The totals are the estimate times each count, not sums of recorded payments.
    const double paid = estimate * static_cast<double>(paid_count);
    const double pending = estimate * static_cast<double>(pending_count);
    return JsonBuilder::Object({{"total", std::to_string(paid_count + pending_count)},
                                {"total_filtered", std::to_string(n)},
                                {"page", std::to_string(page)},
                                {"per_page", std::to_string(per_page)},
                                {"total_pages", std::to_string(std::max<uint64_t>(1, (n + size - 1) / size))},
                                {"filter", JsonBuilder::String(filter)},
                                {"total_rewards_murn", JsonBuilder::Float(paid + pending, 8)},
                                {"paid_rewards_murn", JsonBuilder::Float(paid, 8)},
                                {"pending_rewards_murn", JsonBuilder::Float(pending, 8)},
                                {"paid_count", std::to_string(paid_count)},
                                {"pending_count", std::to_string(pending_count)},
                                {"reward_per_endorsement_est", reward},
                                {"endorsements", JsonBuilder::Array(items)}});
  });
}

}  // namespace murn
