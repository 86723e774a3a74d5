// Governance: proposals, eligibility, the electorate's thresholds, signed
// general and promotion proposals and signed votes. Each signed method
// proves that the caller holds the address's key before the engine sees
// the call; the engine serialises its work under its own mutex.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hash.h"
#include "core/json_text.h"
#include "core/keys.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/validator_registry.h"
#include "rpc/engine_text.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"

namespace murn {

namespace {

// Given back as the answer itself, not thrown, so the caller gets a normal result holding an error
// object.
constexpr char kAddressRequired[] = R"({"error":"address required"})";
constexpr char kEligibilityUsage[] = "Usage: checkeligibility <address> <script_hex>";
constexpr char kProposalUsage[] = "Usage: submitproposal ADDRESS TITLE DESCRIPTION PUBKEY_HEX SIGNATURE_HEX";
constexpr char kVoteUsage[] = "Usage: vote ADDRESS PROPOSAL_ID yes|no|abstain PUBKEY_HEX SIGNATURE_HEX";
constexpr char kPromoUsage[] =
    "Usage: submitpromo ADDRESS PROMO_NAME DURATION_BLOCKS MULTIPLIER PUBKEY_HEX SIGNATURE_HEX\n"
    "  Example: submitpromo MAddr... harvest_festival 1440 1.5 PUBKEY_HEX SIGNATURE_HEX\n"
    "  Multiplier: 1.0\xE2\x80\x93" "5.0, Duration: max 20160 blocks (2 weeks)";

// The title's and description's limits count bytes, not characters.
constexpr size_t kMaxTitleBytes = 200;
constexpr size_t kMaxDescriptionBytes = 4'000;
constexpr double kMaxPromoMultiplier = 5.0;
constexpr uint64_t kMaxPromoDuration = 20'160;
// Validators count as active here when they were active within this many blocks of the tip.
constexpr uint64_t kActiveWindowBlocks = 10'080;

// Two characters per byte, each pair read as std::stoi reads base 16 (its
// "stoi" error passes through) and cut to its low eight bits; a last odd
// character is ignored.
Bytes HexPairs(const std::string& hex) {
  Bytes out;
  out.reserve(hex.size() / 2);
  // The loop stops while two characters remain, so "abc" yields one byte from "ab"; the mask keeps
  // a signed pair such as "-1" to one byte, 0xFF.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16) & 0xFF));
  return out;
}

// Proof that the caller holds the key behind `address`: the key derives
// the address (main form) and signs Hash256d(text) in DER.
void ProveAddressOwnership(const std::string& address, const std::string& pubkey_hex, const std::string& sig_hex,
                           const std::string& text) {
  const Bytes key = HexPairs(pubkey_hex);
  // Only a 33-byte key is accepted; any other length is refused before an address is derived.
  if (key.size() != 33) throw std::invalid_argument("Invalid public key");
  Bytes33 pubkey;
  std::copy(key.begin(), key.end(), pubkey.begin());
  // The address is derived in its main form only, so an address of another form never matches.
  if (PubKeyToAddress(pubkey, false) != address) throw std::runtime_error("Public key does not match address");
  // The digest is the double hash of the signed text's raw bytes, with no length or prefix added.
  const Bytes32 digest = Hash256d(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // The signature hex goes through the same pair reader, so malformed hex can fail with stoi's
  // error instead of a verification failure.
  if (!Verify(pubkey, digest, HexPairs(sig_hex)))
    throw std::runtime_error("Invalid signature \xE2\x80\x94 proof of address ownership failed");
}

// Digits only, so that one signed text names one number.
uint64_t ProposalId(const std::string& text) { return ReadWholeOrThrow(text, "stoull"); }

VoteChoice ChoiceOf(const std::string& text) {
  if (text == "yes") return VoteChoice::Yes;
  if (text == "no") return VoteChoice::No;
  // Any text other than the exact "yes" or "no" counts as abstain, "YES" and "maybe" included,
  // while the signed text keeps the word as given.
  return VoteChoice::Abstain;
}

// ⌈pct·n/100⌉ in integers, at least `floor` once n reaches `floor_from`;
// 1 for an empty electorate.
uint64_t VotesNeeded(uint64_t n, uint64_t pct, uint64_t floor, uint64_t floor_from) {
  if (n == 0) return 1;
  // Rounded up in integers: n = 4 at 51% gives (204 + 99) / 100 = 3; n = 10 at 67% gives (670 +
  // 99) / 100 = 7.
  const uint64_t m = (pct * n + 99) / 100;
  // The floor applies only from floor_from on: n = 2 at 51% stays 2, while n = 3 gives 2 raised to
  // the floor of 3.
  return n >= floor_from ? std::max(m, floor) : m;
}

bool IsActiveValidator(const ValidatorRegistry* registry, const std::string& address) {
  if (!registry) return false;
  // Any registered validator counts, whether or not it was recently active; the scan is linear
  // over the registry.
  for (const auto& v : registry->GetValidators())
    if (v.address == address) return true;
  return false;
}

uint64_t ActiveValidators(const ValidatorRegistry* registry, uint64_t tip) {
  return registry ? registry->GetRecentlyActiveValidatorCount(tip, kActiveWindowBlocks) : 0;
}

uint64_t RegisteredValidators(const ValidatorRegistry* registry) {
  return registry ? registry->GetValidators().size() : 0;
}

// Without a chain the tip counts as height 0.
uint64_t TipOf(const RpcServer* rpc) { return rpc->chain_ ? rpc->chain_->TipHeight() : 0; }

}  // namespace

void RpcServer::RegisterGovernanceMethods() {
  Register("getproposals", [this](const Params&) -> std::string {
    // Without an engine the proposal list is empty rather than an error.
    if (!governance_) return "[]";
    return governance_->GetAllProposalsJSON();
  });

  Register("getgovernanceinfo", [this](const Params&) {
    const uint64_t tip = TipOf(this);
    const uint64_t registered = RegisteredValidators(validators_);
    const uint64_t active = ActiveValidators(validators_, tip);
    // These defaults stand when there is no engine; an engine without its own registry lowers only
    // the protocol count to 3.
    uint64_t general = 3;
    uint64_t protocol = 5;
    if (governance_ && !governance_->validators_) {
      protocol = 3;
    } else if (governance_) {
      // The thresholds count the engine's own registry, while the validator counts reported come
      // from the server's registry, so the two may differ.
      const uint64_t n = ActiveValidators(governance_->validators_, tip);
      general = VotesNeeded(n, 51, 3, 3);
      protocol = VotesNeeded(n, 67, 5, 5);
    }
    return JsonBuilder::Object({{"registered_validators", std::to_string(registered)},
                                {"active_validators", std::to_string(active)},
                                {"general_votes_needed", std::to_string(general)},
                                {"general_threshold_pct", "51"},
                                {"promo_votes_needed", std::to_string(general)},
                                {"promo_threshold_pct", "51"},
                                {"protocol_votes_needed", std::to_string(protocol)},
                                {"protocol_threshold_pct", "67"},
                                {"protocol_timelock_blocks", "1008"},
                                {"vote_window_blocks", "2016"},
                                {"active_window_blocks", std::to_string(kActiveWindowBlocks)},
                                {"quorum_general", "3"},
                                {"quorum_protocol", "5"},
                                {"endorse_pool_pct", "0"},
                                {"staking_pool_pct", "100"},
                                {"height", std::to_string(tip)}});
  });

  Register("getgoveligibility", [this](const Params& params) -> std::string {
    // A missing engine and a missing address get the same answer.
    if (!governance_ || params.empty()) return kAddressRequired;
    // The script is derived from the address here, while checkeligibility uses the script hex the
    // caller passes.
    return governance_->GetEligibilityJSON(governance_->CheckEligibility(params[0], PayoutScriptHex(params[0])));
  });

  Register("checkeligibility", [this](const Params& params) {
    if (!governance_) throw std::runtime_error("Governance not initialized");
    if (params.size() < 2) throw std::invalid_argument(kEligibilityUsage);
    return governance_->GetEligibilityJSON(governance_->CheckEligibility(params[0], params[1]));
  });

  Register("submitproposal", [this](const Params& params) {
    // A missing engine is reported as a usage error, like too few parameters.
    if (!governance_ || params.size() < 5) throw std::invalid_argument(kProposalUsage);
    const std::string& address = params[0];
    const std::string& title = params[1];
    const std::string& description = params[2];
    // Any byte below 0x20 makes the title fail, newline and tab included; bytes from 0x80 up pass,
    // so multi-byte UTF-8 is accepted.
    const bool one_line = std::none_of(title.begin(), title.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    if (title.empty() || title.size() > kMaxTitleBytes || !one_line)
      throw std::invalid_argument("Title must be one line of 1-200 bytes");
    if (description.size() > kMaxDescriptionBytes) throw std::invalid_argument("Description longer than 4000 bytes");
    // The title cannot hold a newline, so the newline joining it to the description marks one
    // split in the signed text.
    ProveAddressOwnership(address, params[3], params[4], "GOV_PROPOSAL:" + title + "\n" + description);
    const std::string id =
        EngineAnswer(governance_->SubmitProposal(address, PayoutScriptHex(address), title, description));
    return JsonBuilder::String(id);
  });

  // Two names, one handler object.
  Handler submit_promo = [this](const Params& params) {
    if (!governance_ || params.size() < 6) throw std::invalid_argument(kPromoUsage);
    const std::string& address = params[0];
    const std::string& name = params[1];
    CheckPromoName(name);
    // The signature covers the raw duration and multiplier texts before they are parsed, so "1.5"
    // and "1.50" are different signed texts.
    ProveAddressOwnership(address, params[4], params[5], "GOV_PROMO:" + name + ":" + params[2] + ":" + params[3]);
    const std::string script_hex = PayoutScriptHex(address);
    const uint64_t duration = ReadWholeOr(params[2], "Invalid duration_blocks");
    const double multiplier = ReadRealOr(params[3], "Invalid multiplier");
    // The negated comparison also refuses NaN; exactly 1.0 is refused, and exactly 5.0 is
    // accepted.
    if (!std::isfinite(multiplier) || !(multiplier > 1.0) || multiplier > kMaxPromoMultiplier)
      throw std::invalid_argument("Multiplier must be > 1.0 and <= 5.0");
    // Zero blocks is refused, as is anything above two weeks of blocks.
    if (duration < 1 || duration > kMaxPromoDuration)
      throw std::invalid_argument("Duration must be 1\xE2\x80\x93" "20160 blocks");

    const uint64_t cost = PromoCost(duration, multiplier);
    // Without a chain the vault balance counts as 0, so any positive cost is refused.
    const uint64_t balance = chain_ ? chain_->GetBalance(VaultScript()) : 0;
    // A balance exactly equal to the cost is enough.
    if (balance < cost)
      throw std::runtime_error("Insufficient vault balance. Need " + CoinsPrintf(cost) + " MURN, vault has " +
                               CoinsPrintf(balance) + " MURN");
    WireGovernancePromo();
    const bool validator = IsActiveValidator(validators_, address);
    const uint64_t tip = TipOf(this);
    const std::string id = EngineAnswer(governance_->SubmitPromoProposal(address, script_hex, name, duration,
                                                                         multiplier, balance, tip, validator));
    // The votes needed are read from the engine after the submission, not computed here.
    const uint64_t needed = governance_->GetMinVotesRequired(ProposalType::PromoActivation);
    return JsonBuilder::Object({{"proposal_id", id},
                                {"promo_name", JsonBuilder::String(name)},
                                {"duration_blocks", std::to_string(duration)},
                                {"multiplier", JsonBuilder::Float(multiplier, 8)},
                                {"projected_vault_cost_murn", FormatUnits8(cost)},
                                {"vault_balance_murn", FormatUnits8(balance)},
                                {"voting_period_days", "14"},
                                {"votes_needed", std::to_string(needed)},
                                {"active_validators", std::to_string(ActiveValidators(validators_, tip))},
                                {"registered_validators", std::to_string(RegisteredValidators(validators_))}});
  };
  // The same handler object answers under both names, so the two always behave alike.
  Register("submitpromo", submit_promo);
  Register("submitpromoproposal", submit_promo);

  Register("vote", [this](const Params& params) {
    if (!governance_ || params.size() < 5) throw std::invalid_argument(kVoteUsage);
    const std::string& address = params[0];
    const std::string& id_text = params[1];
    const std::string& choice_text = params[2];
    // The ownership proof runs before the id is parsed, so an id that is not digits fails only
    // after a valid signature.
    ProveAddressOwnership(address, params[3], params[4], "GOV_VOTE:" + id_text + ":" + choice_text);
    const std::string script_hex = PayoutScriptHex(address);
    const VoteChoice choice = ChoiceOf(choice_text);
    const bool validator = IsActiveValidator(validators_, address);
    // The id must be digits only; other text raises the "stoull" error.
    const uint64_t id = ProposalId(id_text);
    // The engine's answer is not used once it returns; the caller always gets "ok".
    EngineAnswer(governance_->Vote(address, script_hex, id, choice, validator));
    return JsonBuilder::String("ok");
  });
}

}  // namespace murn
