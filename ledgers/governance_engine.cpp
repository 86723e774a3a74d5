/*
 * Runs governance proposals: eligibility comes from the validator registry, general and promotion
 * proposals are filed under time-based ids, and votes are tallied until a quorum decides them. The
 * proposal map, the id counter and the promotion executor are changed only under mutex_. Each
 * caller checks eligibility before taking mutex_, and CheckEligibility takes the registry's own
 * lock. Expiry is not timed: an open proposal past its deadline is settled by the next vote that
 * reaches it. A passed promotion proposal hands its terms to the executor, which is asked at most
 * once.
 */
#include "ledgers/governance_engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/json_text.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"

namespace murn {

namespace {

// Tested in this order; the first that occurs names the refusal.
constexpr const char* kBlockedKeywords[] = {
    "MAX_SUPPLY",    "BLOCK_REWARD_UNITS",  "VAULT_ADDRESS",        "MAX_SUPPLY_UNITS",
    "MURN_UNITS",    "BLOCKS_PER_YEAR",     "ANNUAL_EMISSION",      "MINING_EMISSION",
    "CONTRIBUTOR_RESERVE", "change supply", "modify reward",        "change vault address",
    "change block reward", "modify supply cap",
};

// Serves both as the refusal reason and as the fixed requirement text in the eligibility JSON.
constexpr char kNotValidator[] = "Must be a registered validator";

const char* StatusText(ProposalStatus s) {
  switch (s) {
    case ProposalStatus::Open: return "open";
    case ProposalStatus::Passed: return "passed";
    case ProposalStatus::Rejected: return "rejected";
    case ProposalStatus::Expired: return "expired";
  }
  // Reached only for a value outside the four named statuses, which then reads as open.
  return "open";
}

// Returns a reference into the proposal's tally so Vote can both withdraw and add a vote; any
// choice other than Yes or No counts as an abstention.
uint32_t& CountOf(Proposal& p, VoteChoice c) {
  switch (c) {
    case VoteChoice::Yes: return p.votes_yes;
    case VoteChoice::No: return p.votes_no;
    default: return p.votes_abstain;
  }
}

}  // namespace

GovernanceEngine::GovernanceEngine(const Blockchain* chain, const StakingLedger* staking, WallClockMs clock)
    : chain_(chain), staking_(staking), clock_(std::move(clock)) {}

void GovernanceEngine::SetPromoExecutor(PromoExecutor executor) {
  std::lock_guard<std::mutex> lock(mutex_);
  promo_executor_ = std::move(executor);
}

std::string GovernanceEngine::JsonEscape(const std::string& text) { return murn::JsonEscape(text); }

// The mined, held and staked figures are filled for reporting only; eligibility rests solely on an
// active registry entry whose address equals the caller's. With no registry attached, nobody is
// eligible. Balances are divided by MURN_UNITS into whole-coin doubles, and held stays zero when
// the address yields no script.
GovernanceEligibility GovernanceEngine::CheckEligibility(const std::string& address,
                                                         const std::string& script_hex) const {
  GovernanceEligibility e;
  // Each look-up takes its own lock and releases it before the next.
  e.blocks_mined = chain_->GetBlocksMined(script_hex);
  const Bytes script = AddressToScript(address);
  if (!script.empty()) e.held = static_cast<double>(chain_->GetBalance(script)) / static_cast<double>(MURN_UNITS);
  if (staking_ != nullptr)
    e.staked = static_cast<double>(staking_->GetStake(address)) / static_cast<double>(MURN_UNITS);
  if (validators_ != nullptr) {
    // Reads the registry's map under the registry's own mutex, held only for this scan; the first
    // matching active entry grants both rights at once.
    std::lock_guard<std::mutex> lock(validators_->mutex_);
    for (const auto& [key, v] : validators_->validators_) {
      if (v.active && v.address == address) {
        e.can_vote = true;
        e.can_propose = true;
        return e;
      }
    }
  }
  e.reason = kNotValidator;
  return e;
}

// Numbers go out with six decimals, the reason is escaped, and the requirements object is the same
// for every caller.
std::string GovernanceEngine::GetEligibilityJSON(const GovernanceEligibility& e) const {
  std::string out = "{\"can_vote\":";
  out += e.can_vote ? "true" : "false";
  out += ",\"can_propose\":";
  out += e.can_propose ? "true" : "false";
  out += ",\"blocks_mined\":" + std::to_string(e.blocks_mined);
  out += ",\"staked_murn\":" + FormatFixed(e.staked, 6);
  out += ",\"held_murn\":" + FormatFixed(e.held, 6);
  out += ",\"reason\":\"" + JsonEscape(e.reason) + '"';
  out += ",\"requirements\":{\"type\":\"validator_only\",\"description\":\"";
  out += kNotValidator;
  out += "\"}}";
  return out;
}

// The caller must hold mutex_. Ids follow the clock in milliseconds but never fall below next_id_,
// so they rise strictly even if the clock stalls or steps back: with next_id_ 1000 and a clock of
// 900, the id is 1000 and next_id_ becomes 1001. A negative clock counts as 0.
uint64_t GovernanceEngine::TakeId() {
  const int64_t now_ms = clock_();
  const uint64_t id = std::max(next_id_, now_ms > 0 ? static_cast<uint64_t>(now_ms) : uint64_t{0});
  next_id_ = id + 1;
  return id;
}

std::string GovernanceEngine::SubmitProposal(const std::string& address, const std::string& script_hex,
                                             const std::string& title, const std::string& description) {
  // Eligibility is checked before mutex_ is taken, since it locks the registry on its own.
  const GovernanceEligibility e = CheckEligibility(address, script_hex);
  if (!e.can_propose) return "error:not_eligible:" + e.reason;
  // Title and description are joined by a space and searched case-sensitively, so a keyword can
  // span both: a title ending in "change" and a description starting with "supply" matches "change
  // supply".
  const std::string text = title + " " + description;
  for (const char* keyword : kBlockedKeywords) {
    if (text.find(keyword) != std::string::npos)
      return std::string("error:general proposals cannot reference protocol constants (") + keyword +
             "). These are immutable and not subject to governance.";
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Proposal p;
  p.id = TakeId();
  p.type = ProposalType::General;
  p.title = title;
  p.description = description;
  p.proposer = address;
  p.created_at = NowSeconds();
  p.expires_at = p.created_at + PROPOSAL_LIFETIME_SECONDS;
  const uint64_t id = p.id;
  proposals_.emplace(id, std::move(p));
  return std::to_string(id);
}

std::string GovernanceEngine::SubmitPromoProposal(const std::string& address, const std::string& script_hex,
                                                  const std::string& name, uint64_t duration, double multiplier,
                                                  uint64_t vault_balance, uint64_t height, bool is_validator) {
  // Checks run in this order and the first failure answers: validator flag, multiplier, duration,
  // vault minimum, cost cap, cooldown, then eligibility.
  if (!is_validator) return "error:only validators can propose promos";
  // The negated comparison also refuses NaN; the multiplier must be strictly above 1.0, so exactly
  // 1.0 is refused.
  if (!std::isfinite(multiplier) || !(multiplier > 1.0) || multiplier > PROMO_MAX_MULTIPLIER)
    return "error:multiplier must be between 1.0 and 2.000000";
  if (duration == 0 || duration > PROMO_MAX_DURATION) return "error:duration must be 1\xE2\x80\x93" "1440 blocks";
  if (vault_balance < PROMO_MIN_VAULT) return "error:vault balance below minimum (5 MURN required)";
  if (PromoCost(duration, multiplier) > PromoCap(vault_balance))
    return "error:promo cost exceeds 12.000000% of vault balance";
  {
    // The cooldown runs from the end of the promotion a passed proposal
    // started.
    std::lock_guard<std::mutex> lock(mutex_);
    // Any passed promotion whose recorded end height plus the cooldown still lies above the given
    // height blocks a new one.
    for (const auto& [id, p] : proposals_) {
      if (p.type == ProposalType::PromoActivation && p.status == ProposalStatus::Passed &&
          p.promo_end_height + PROMO_COOLDOWN_BLOCKS > height)
        return "error:cooldown active \xE2\x80\x94 wait 43200 blocks between promos";
    }
  }
  // Eligibility runs after the cooldown scan's lock is released and before the filing lock is
  // taken.
  const GovernanceEligibility e = CheckEligibility(address, script_hex);
  if (!e.can_propose) return "error:not_eligible:" + e.reason;

  std::lock_guard<std::mutex> lock(mutex_);
  const std::string m = FormatFixed(multiplier, 6);
  const std::string blocks = std::to_string(duration);
  Proposal p;
  p.id = TakeId();
  p.type = ProposalType::PromoActivation;
  p.title = "Promo: " + name + " (" + m + "x for " + blocks + " blocks)";
  p.description = "Activate promotional multiplier " + m + "x for " + blocks + " blocks. Funded by vault.";
  p.proposer = address;
  p.created_at = NowSeconds();
  p.expires_at = p.created_at + PROPOSAL_LIFETIME_SECONDS;
  p.promo_name = name;
  p.promo_duration_blocks = duration;
  p.promo_multiplier = multiplier;
  const uint64_t id = p.id;
  proposals_.emplace(id, std::move(p));
  return std::to_string(id);
}

// The caller holds mutex_. The flag is set whatever the executor answers, so a proposal runs at
// most once; the end height is recorded only for an answer not starting with "error". With tip 500
// and 10 blocks, the end height is 511.
void GovernanceEngine::ExecutePromo(Proposal& p) {
  if (p.type != ProposalType::PromoActivation || p.promo_executed || !promo_executor_) return;
  // The executor starts the promotion at the block after the tip.
  const uint64_t start = chain_->TipHeight() + 1;
  const std::string answer = promo_executor_(p.promo_name, 0, p.promo_duration_blocks, p.promo_multiplier, p.proposer);
  p.promo_executed = true;
  if (answer.rfind("error", 0) != 0) p.promo_end_height = start + p.promo_duration_blocks;
}

std::string GovernanceEngine::Vote(const std::string& address, const std::string& script_hex, uint64_t id,
                                   VoteChoice choice, bool is_validator) {
  const GovernanceEligibility e = CheckEligibility(address, script_hex);
  if (!e.can_vote) return "error:not_eligible:" + e.reason;

  std::lock_guard<std::mutex> lock(mutex_);
  auto it = proposals_.find(id);
  if (it == proposals_.end()) return "error:proposal_not_found";
  Proposal& p = it->second;
  // Promotion proposals also need the caller's validator flag, on top of registry eligibility.
  if (p.type == ProposalType::PromoActivation && !is_validator)
    return "error:only validators can vote on promo proposals";
  if (p.status != ProposalStatus::Open) return "error:proposal_closed";

  // An expired proposal is closed here and the vote refused: it passes only when the quorum is met
  // and the integer yes share of yes plus no is at least 51, so 2 yes and 1 no gives 200 / 3 = 66
  // and passes.
  if (NowSeconds() > p.expires_at) {
    const uint64_t total = uint64_t{p.votes_yes} + p.votes_no;
    const uint32_t q = GetMinVotesRequired(p.type);
    const bool passed = total > 0 && total >= q && uint64_t{p.votes_yes} * 100 / total >= 51;
    p.status = passed ? ProposalStatus::Passed : ProposalStatus::Expired;
    if (passed) ExecutePromo(p);
    return "error:proposal_expired";
  }

  // A repeat voter's earlier choice is first taken off its count, so each address counts once and
  // repeating the same choice leaves the tally unchanged.
  auto prev = p.votes.find(address);
  if (prev != p.votes.end()) {
    --CountOf(p, prev->second);
    prev->second = choice;
  } else {
    p.votes.emplace(address, choice);
  }
  ++CountOf(p, choice);

  const uint64_t total = uint64_t{p.votes_yes} + p.votes_no;  // abstentions do not count
  const uint32_t q = GetMinVotesRequired(p.type);
  // Integer percentages decide: yes above 50 passes, otherwise no above 49 rejects, so a tie such
  // as 1 yes and 1 no gives 50 each and is rejected. Below the quorum the proposal stays open.
  if (total > 0 && total >= q) {
    if (uint64_t{p.votes_yes} * 100 / total > 50) {
      p.status = ProposalStatus::Passed;
      ExecutePromo(p);
    } else if (uint64_t{p.votes_no} * 100 / total > 49) {
      p.status = ProposalStatus::Rejected;
    }
  }
  return "ok";
}

// The type is ignored. Without a registry the quorum is 3, and with no recently active validators
// it is 1; otherwise it is the rounded-up 51% of n, at least 1 for n up to 2 and at least 3 above.
// For n = 2, (102 + 99) / 100 = 2; for n = 3 the share gives 2, raised to 3; for n = 10 it gives
// 6.
uint32_t GovernanceEngine::GetMinVotesRequired(ProposalType /*type*/) const {
  if (validators_ == nullptr) return 3;
  const uint64_t h = chain_->TipHeight();
  const uint64_t n = validators_->GetRecentlyActiveValidatorCount(h, QUORUM_WINDOW_BLOCKS);
  if (n == 0) return 1;
  // ⌈51n / 100⌉ in integers.
  const uint64_t m = (51 * n + 99) / 100;
  const uint64_t q = n <= 2 ? std::max<uint64_t>(m, 1) : std::max<uint64_t>(m, 3);
  return static_cast<uint32_t>(std::min<uint64_t>(q, UINT32_MAX));
}

std::string GovernanceEngine::GetAllProposalsJSON() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Proposal*> order;
  order.reserve(proposals_.size());
  for (const auto& [id, p] : proposals_) order.push_back(&p);
  // Pointers into the map stay valid while mutex_ is held; sorting by id puts the newest proposal
  // first.
  std::sort(order.begin(), order.end(), [](const Proposal* a, const Proposal* b) { return a->id > b->id; });

  std::string out = "[";
  for (size_t i = 0; i < order.size(); ++i) {
    const Proposal& p = *order[i];
    if (i != 0) out += ',';
    const bool promo = p.type == ProposalType::PromoActivation;
    // This total includes abstentions, unlike the voting rules: 2 yes, 1 no and 1 abstain report
    // 50.0000 here while a vote sees a 66% yes share.
    const uint64_t total = uint64_t{p.votes_yes} + p.votes_no + p.votes_abstain;
    const double yes_pct = total == 0 ? 0.0 : static_cast<double>(p.votes_yes) * 100.0 / static_cast<double>(total);
    out += "{\"id\":" + std::to_string(p.id);
    out += ",\"type\":\"";
    out += promo ? "promo_activation" : "general";
    out += "\",\"title\":\"" + JsonEscape(p.title);
    out += "\",\"description\":\"" + JsonEscape(p.description);
    out += "\",\"proposer\":\"" + JsonEscape(p.proposer);
    out += "\",\"created_at\":" + std::to_string(p.created_at);
    out += ",\"expires_at\":" + std::to_string(p.expires_at);
    out += ",\"status\":\"";
    out += StatusText(p.status);
    out += "\",\"votes_yes\":" + std::to_string(p.votes_yes);
    out += ",\"votes_no\":" + std::to_string(p.votes_no);
    out += ",\"votes_abstain\":" + std::to_string(p.votes_abstain);
    out += ",\"total_votes\":" + std::to_string(total);
    out += ",\"yes_pct\":" + FormatFixed(yes_pct, 4);
    // Promotion terms are added only for promotion proposals; the recorded end height is not
    // reported.
    if (promo) {
      out += ",\"promo_name\":\"" + JsonEscape(p.promo_name);
      out += "\",\"promo_duration_blocks\":" + std::to_string(p.promo_duration_blocks);
      out += ",\"promo_multiplier\":" + FormatFixed(p.promo_multiplier, 4);
      out += ",\"promo_executed\":";
      out += p.promo_executed ? "true" : "false";
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace murn
