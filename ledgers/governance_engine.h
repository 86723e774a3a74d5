// Proposals and votes of the network's active validators: free-text
// general proposals and reward-promotion proposals, counted against a
// quorum that follows the number of recent endorsers. In memory only.
//
// Lock order: mutex_ before the registry's, the chain's read lock, the
// promotion engine's and the vault's (the quorum and the executor run
// under it). CheckEligibility takes none of those while holding mutex_.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ledgers/wall_clock.h"

namespace murn {

class Blockchain;
class StakingLedger;
class ValidatorRegistry;

enum class ProposalType : int32_t { General = 0, PromoActivation = 1 };
enum class VoteChoice : int32_t { Yes = 0, No = 1, Abstain = 2 };
enum class ProposalStatus : int32_t { Open = 0, Passed = 1, Rejected = 2, Expired = 3 };

inline constexpr int64_t PROPOSAL_LIFETIME_SECONDS = 1'209'600;  // fourteen days
inline constexpr uint64_t QUORUM_WINDOW_BLOCKS = 10'080;

struct Proposal {
  uint64_t id = 0;
  ProposalType type = ProposalType::General;
  std::string title;
  std::string description;
  std::string proposer;
  int64_t created_at = 0;  // seconds since the epoch
  int64_t expires_at = 0;
  ProposalStatus status = ProposalStatus::Open;
  uint32_t votes_yes = 0;
  uint32_t votes_no = 0;
  uint32_t votes_abstain = 0;
  std::unordered_map<std::string, VoteChoice> votes;  // voter address → latest choice
  std::string promo_name;
  uint64_t promo_duration_blocks = 0;
  double promo_multiplier = 1.0;
  bool promo_executed = false;
  // First height after the promotion the executor started; 0 until an
  // executor run succeeded. Not part of the JSON.
  uint64_t promo_end_height = 0;
};

struct GovernanceEligibility {
  bool can_vote = false;
  bool can_propose = false;
  uint64_t blocks_mined = 0;
  double staked = 0.0;  // coins
  double held = 0.0;    // coins
  std::string reason;   // empty when eligible
};

class GovernanceEngine {
 public:
  // (name, start, duration, multiplier, proposer) → answer text.
  using PromoExecutor =
      std::function<std::string(const std::string&, uint64_t, uint64_t, double, const std::string&)>;

  GovernanceEngine(const Blockchain* chain, const StakingLedger* staking, WallClockMs clock = SystemClockMs);

  const Blockchain* chain_;
  const StakingLedger* staking_;
  ValidatorRegistry* validators_ = nullptr;  // set by the node's start
  mutable std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, Proposal> proposals_;
  PromoExecutor promo_executor_;  // install with SetPromoExecutor

  // Vote runs the executor under mutex_, so it is replaced under it too.
  void SetPromoExecutor(PromoExecutor executor);

  // `script_hex` is the lowercase hex of the script the address's
  // coinbases pay. Takes the chain's, the staking ledger's and the
  // registry's locks one after another.
  GovernanceEligibility CheckEligibility(const std::string& address, const std::string& script_hex) const;
  std::string GetEligibilityJSON(const GovernanceEligibility& e) const;
  // The new id in decimal, or an "error:" text.
  std::string SubmitProposal(const std::string& address, const std::string& script_hex, const std::string& title,
                             const std::string& description);
  std::string SubmitPromoProposal(const std::string& address, const std::string& script_hex, const std::string& name,
                                  uint64_t duration, double multiplier, uint64_t vault_balance, uint64_t height,
                                  bool is_validator);
  // "ok" or an "error:" text.
  std::string Vote(const std::string& address, const std::string& script_hex, uint64_t id, VoteChoice choice,
                   bool is_validator);
  uint32_t GetMinVotesRequired(ProposalType type) const;
  // Highest id first.
  std::string GetAllProposalsJSON() const;
  static std::string JsonEscape(const std::string& text);

 private:
  int64_t NowSeconds() const { return clock_() / 1000; }
  // mutex_ held. Never repeats an id across restarts unless the clock
  // goes back.
  uint64_t TakeId();
  // mutex_ held. Runs the executor once for a passed promotion proposal.
  void ExecutePromo(Proposal& p);

  WallClockMs clock_;
};

}  // namespace murn
