/*
 * Tests GovernanceEngine against a real Blockchain, StakingLedger and ValidatorRegistry whose
 * private members the fixture sets directly. Each test starts with ten active validators, sets how
 * many endorsements sit at the chain tip, since that count sets the quorum, and drives submissions
 * and votes through an injected millisecond clock that also supplies proposal ids. Each vote
 * re-evaluates its proposal: quorum with a majority, a rejection or expiry closes it, and a passed
 * promotion calls the executor given to SetPromoExecutor at most once. The cases pin exact refusal
 * strings, the order of the checks, and the JSON the engine renders.
 */
#include "ledgers/governance_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"

namespace murn {
namespace {

// The injected clock starts here, in milliseconds; ids are clock readings, so a test's first
// proposal gets this id and a created_at of this value divided by 1,000.
constexpr int64_t kStartMs = 1'760'000'000'000;
// The held and staked figures below show 100,000,000 units to one MURN, so this vault holds 1,000
// MURN.
constexpr uint64_t kVault = 100'000'000'000;

// A P2PKH script whose 20-byte hash is 0x33, zeros, and i in the last two bytes big-endian, so
// each index up to 65,535 gives its own script and address.
Bytes ScriptOf(uint32_t i) {
  Bytes20 h{};
  h[0] = 0x33;
  h[18] = static_cast<uint8_t>(i >> 8);
  h[19] = static_cast<uint8_t>(i);
  return P2PKHScript(h);
}
// false picks the main-network address form; the eligibility test shows the other form is refused.
std::string Addr(uint32_t i) { return ScriptToAddress(ScriptOf(i), false); }
// The script's hex, the same key the chain's miner_blocks_ map uses in the eligibility test.
std::string Hex(uint32_t i) {
  const Bytes s = ScriptOf(i);
  return BytesToHex(s.data(), s.size());
}

class GovernanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a registry the engine refuses everyone and reports a quorum of 3, as the bare
    // engines below show.
    gov.validators_ = &reg;
    AddValidators(10);
  }
  void AddValidators(uint32_t n, bool active = true) {
    std::lock_guard lock(reg.mutex_);
    for (uint32_t i = 0; i < n; ++i) {
      ValidatorRecord v;
      // Pubkeys "021000" to "021009" keep the ten entries distinct, with addresses Addr(0) to
      // Addr(9); so voters 0 to 9 are eligible and Addr(500) is not.
      v.pubkey_hex = "02" + std::to_string(1000 + i);
      v.address = Addr(i);
      v.active = active;
      reg.validators_[v.pubkey_hex] = v;
    }
  }
  // n distinct endorsers at the tip's height.
  void SetEndorsers(uint32_t n) {
    // Clears first so each call sets the count exactly; every record is stamped with the current
    // tip height, so calling again after moving the tip moves them too.
    reg.ClearEndorsements();
    for (uint32_t i = 0; i < n; ++i) {
      EndorsementRecord r;
      r.pubkey_hex = "03" + std::to_string(i);
      r.height = chain.tip_height_;
      reg.AddEndorsement(r);
    }
  }
  std::string Vote(uint32_t voter, uint64_t id, VoteChoice c, bool is_validator = true) {
    return gov.Vote(Addr(voter), Hex(voter), id, c, is_validator);
  }
  uint64_t General(const std::string& title = "t", const std::string& desc = "d") {
    // The engine answers with the new id as a decimal string; std::stoull throws on an error
    // answer, failing the test at once.
    return std::stoull(gov.SubmitProposal(Addr(0), Hex(0), title, desc));
  }
  uint64_t Promo(const std::string& name = "x", uint64_t duration = 100, double m = 1.5, uint64_t height = 0) {
    // Height 0 and the validator flag set; with kVault the default 1.5 × 100 promotion stays well
    // under the 12% cost cap.
    return std::stoull(gov.SubmitPromoProposal(Addr(0), Hex(0), name, duration, m, kVault, height, true));
  }
  const Proposal& P(uint64_t id) { return gov.proposals_.at(id); }

  Blockchain chain;
  StakingLedger staking;
  ValidatorRegistry reg;
  std::atomic<int64_t> now_ms{kStartMs};
  // now_ms is atomic because the concurrency test reads the clock from eight threads, while other
  // tests move it between calls.
  GovernanceEngine gov{&chain, &staking, [this] { return now_ms.load(); }};
};

TEST_F(GovernanceTest, QuorumFollowsRecentEndorsers) {
  // Expected quorum per endorser count: at least 1, every endorser up to three, then just over
  // half, so 6 need 4, 100 need 51 and 101 need 52. Both proposal types use the same figure.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3},
                                                 {5, 3}, {6, 4}, {10, 6}, {100, 51}, {101, 52}};
  for (const auto& [n, q] : cases) {
    SetEndorsers(n);
    EXPECT_EQ(gov.GetMinVotesRequired(ProposalType::General), q) << n;
    EXPECT_EQ(gov.GetMinVotesRequired(ProposalType::PromoActivation), q) << n;
  }
  GovernanceEngine bare(&chain, &staking);
  EXPECT_EQ(bare.GetMinVotesRequired(ProposalType::General), 3u);
}

TEST_F(GovernanceTest, EligibilityOnlyForActiveValidatorsByMainAddress) {
  const std::string outsider = Addr(500);
  const auto e = gov.CheckEligibility(outsider, Hex(500));
  // An address that is no registered validator gets the fixed refusal, zero figures and the
  // validator_only requirement.
  EXPECT_EQ(gov.GetEligibilityJSON(e),
            "{\"can_vote\":false,\"can_propose\":false,\"blocks_mined\":0,\"staked_murn\":0.000000,"
            "\"held_murn\":0.000000,\"reason\":\"Must be a registered validator\",\"requirements\":{\"type\":"
            "\"validator_only\",\"description\":\"Must be a registered validator\"}}");

  {
    std::unique_lock lock(chain.mutex_);
    UTXO u;
    u.txid[0] = 1;
    u.value = 250'000'000;
    u.script_pubkey = ScriptOf(3);
    // Validator 3 gets a 250,000,000-unit coin, 12 mined blocks keyed by its script hex and a
    // 1,500,000,000-unit stake, read back below as 2.5 held and 15.0 staked.
    chain.AddUtxo(u);
    chain.miner_blocks_[Hex(3)] = 12;
  }
  {
    std::lock_guard lock(staking.mutex_);
    StakeRecord r;
    r.address = Addr(3);
    r.amount = 1'500'000'000;
    staking.stakes_[Addr(3)].push_back(r);
  }
  const auto v = gov.CheckEligibility(Addr(3), Hex(3));
  EXPECT_TRUE(v.can_vote);
  EXPECT_TRUE(v.can_propose);
  EXPECT_EQ(v.reason, "");
  EXPECT_EQ(v.blocks_mined, 12u);
  EXPECT_DOUBLE_EQ(v.held, 2.5);
  EXPECT_DOUBLE_EQ(v.staked, 15.0);
  // Only the first 98 characters are compared, ending inside held_murn, so later members can
  // change without breaking this check.
  EXPECT_EQ(gov.GetEligibilityJSON(v).substr(0, 98),
            "{\"can_vote\":true,\"can_propose\":true,\"blocks_mined\":12,\"staked_murn\":15.000000,\"held_murn\":2."
            "500000");

  // The test-network form of a validator's address, an address that does
  // not decode, an inactive validator and a missing registry are refused.
  Bytes20 h{};
  h[0] = 0x33;
  h[19] = 3;
  // Same hash as Addr(3), but in the test-network form.
  EXPECT_FALSE(gov.CheckEligibility(ScriptToAddress(P2PKHScript(h), true), Hex(3)).can_vote);
  const auto junk = gov.CheckEligibility("not-an-address", "zz");
  EXPECT_FALSE(junk.can_vote);
  EXPECT_EQ(junk.held, 0.0);
  {
    std::lock_guard lock(reg.mutex_);
    reg.validators_.begin()->second.active = false;
  }
  // The first validator in the map was made inactive, so its own address no longer qualifies.
  EXPECT_FALSE(gov.CheckEligibility(reg.validators_.begin()->second.address, "").can_vote);
  GovernanceEngine bare(&chain, &staking);
  EXPECT_EQ(bare.CheckEligibility(Addr(3), Hex(3)).reason, "Must be a registered validator");
}

TEST_F(GovernanceTest, GeneralProposalsRefuseProtocolConstants) {
  EXPECT_EQ(gov.SubmitProposal(Addr(500), Hex(500), "t", "d"), "error:not_eligible:Must be a registered validator");
  const auto refusal = [](const char* k) {
    return std::string("error:general proposals cannot reference protocol constants (") + k +
           "). These are immutable and not subject to governance.";
  };
  // The refusal names the constant found, searching title and description together: "change"
  // ending the title and "supply" opening the description give "change supply".
  EXPECT_EQ(gov.SubmitProposal(Addr(1), Hex(1), "raise", "set MAX_SUPPLY_UNITS to 1"), refusal("MAX_SUPPLY"));
  EXPECT_EQ(gov.SubmitProposal(Addr(1), Hex(1), "change", "supply x"), refusal("change supply"));
  EXPECT_EQ(gov.SubmitProposal(Addr(1), Hex(1), "we should modify reward", "and VAULT_ADDRESS"),
            refusal("VAULT_ADDRESS"));
  EXPECT_TRUE(gov.proposals_.empty());
  // Lower- and mixed-case forms of the same words pass, so the match is case-sensitive.
  const std::string id = gov.SubmitProposal(Addr(1), Hex(1), "max_supply", "Change Supply");
  ASSERT_EQ(id, std::to_string(kStartMs));
  const Proposal& p = P(kStartMs);
  EXPECT_EQ(p.type, ProposalType::General);
  EXPECT_EQ(p.proposer, Addr(1));
  // created_at is in seconds, and proposals stay open 1,209,600 seconds, fourteen days.
  EXPECT_EQ(p.created_at, kStartMs / 1000);
  EXPECT_EQ(p.expires_at, kStartMs / 1000 + 1'209'600);
  EXPECT_EQ(p.status, ProposalStatus::Open);
}

TEST_F(GovernanceTest, VoteOutcomes) {
  struct Case {
    uint32_t endorsers;
    std::vector<VoteChoice> votes;
    ProposalStatus result;
  } cases[] = {
      {1, {VoteChoice::Yes}, ProposalStatus::Passed},
      {2, {VoteChoice::Yes, VoteChoice::No}, ProposalStatus::Rejected},
      {4, {VoteChoice::Yes, VoteChoice::Yes, VoteChoice::No}, ProposalStatus::Passed},
      {4, {VoteChoice::Yes, VoteChoice::No}, ProposalStatus::Open},
      {4, {VoteChoice::Yes, VoteChoice::No, VoteChoice::No}, ProposalStatus::Rejected},
  };
  // Each case opens a fresh proposal and voters 0, 1, 2 cast the listed votes in order. With 4
  // endorsers the quorum is 3: two votes stay open, Yes-Yes-No passes, Yes-No-No is rejected; with
  // 2 endorsers one vote each way meets quorum without a majority and is rejected.
  for (const auto& c : cases) {
    SetEndorsers(c.endorsers);
    const uint64_t id = General();
    for (size_t i = 0; i < c.votes.size(); ++i) EXPECT_EQ(Vote(static_cast<uint32_t>(i), id, c.votes[i]), "ok");
    EXPECT_EQ(P(id).status, c.result) << c.endorsers << " endorsers, " << c.votes.size() << " votes";
  }
}

TEST_F(GovernanceTest, AbstentionsCountOnlyInYesPct) {
  SetEndorsers(1);
  const uint64_t id = General();
  // Five abstentions reach the quorum of 1 in number but decide nothing, so the proposal stays
  // open until a Yes arrives; yes_pct keeps abstentions in its base, 1 of 6 giving 16.6667.
  for (uint32_t v = 1; v <= 5; ++v) EXPECT_EQ(Vote(v, id, VoteChoice::Abstain), "ok");
  EXPECT_EQ(P(id).status, ProposalStatus::Open);
  EXPECT_EQ(Vote(6, id, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(id).status, ProposalStatus::Passed);
  const std::string json = gov.GetAllProposalsJSON();
  EXPECT_NE(json.find("\"votes_yes\":1,\"votes_no\":0,\"votes_abstain\":5,\"total_votes\":6,\"yes_pct\":16.6667}"),
            std::string::npos)
      << json;
  // A passed proposal takes no further votes.
  EXPECT_EQ(Vote(7, id, VoteChoice::Yes), "error:proposal_closed");
}

TEST_F(GovernanceTest, ChangedVoteMovesItsCount) {
  SetEndorsers(4);
  const uint64_t id = General();
  ASSERT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  // Repeating the same choice adds nothing; switching moves the one vote between counts, and the
  // voter keeps a single entry in votes.
  ASSERT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(id).votes_yes, 1u);
  ASSERT_EQ(Vote(1, id, VoteChoice::No), "ok");
  EXPECT_EQ(P(id).votes_yes, 0u);
  EXPECT_EQ(P(id).votes_no, 1u);
  ASSERT_EQ(Vote(1, id, VoteChoice::Abstain), "ok");
  EXPECT_EQ(P(id).votes_no, 0u);
  EXPECT_EQ(P(id).votes_abstain, 1u);
  EXPECT_EQ(P(id).votes.size(), 1u);
}

TEST_F(GovernanceTest, RefusalOrderOfVote) {
  SetEndorsers(4);
  // Eligibility is checked before the id is looked up, so an outsider hears not_eligible even for
  // a proposal that does not exist.
  EXPECT_EQ(gov.Vote(Addr(500), Hex(500), 12345, VoteChoice::Yes, true),
            "error:not_eligible:Must be a registered validator");
  EXPECT_EQ(Vote(1, 12345, VoteChoice::Yes), "error:proposal_not_found");
  const uint64_t promo = Promo();
  EXPECT_EQ(Vote(1, promo, VoteChoice::Yes, false), "error:only validators can vote on promo proposals");
  const uint64_t general = General();
  EXPECT_EQ(Vote(1, general, VoteChoice::Yes, false), "ok");  // general proposals need no flag
}

TEST_F(GovernanceTest, ExpiryIsBySecondsAfterExpiresAt) {
  SetEndorsers(4);
  const uint64_t id = General();
  const int64_t expires = P(id).expires_at;
  // Expiry compares whole seconds: 999 ms into the expires_at second still counts, the next second
  // does not, and the refused vote is not recorded.
  now_ms = expires * 1000 + 999;  // still within the second of expires_at
  EXPECT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(id).votes_yes, 1u);
  now_ms = (expires + 1) * 1000;
  EXPECT_EQ(Vote(2, id, VoteChoice::Yes), "error:proposal_expired");
  EXPECT_EQ(P(id).votes_yes, 1u);  // not recorded
  EXPECT_EQ(P(id).status, ProposalStatus::Expired);
  // Once marked Expired, the proposal answers closed rather than expired.
  EXPECT_EQ(Vote(2, id, VoteChoice::Yes), "error:proposal_closed");
}

TEST_F(GovernanceTest, PromoProposalRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool validator;
    double m;
    uint64_t duration;
    uint64_t vault;
    const char* answer;  // null: accepted
  } cases[] = {
      {false, nan, 0, 0, "error:only validators can propose promos"},
      {true, 1.0, 100, kVault, "error:multiplier must be between 1.0 and 2.000000"},
      {true, nan, 100, kVault, "error:multiplier must be between 1.0 and 2.000000"},
      {true, std::numeric_limits<double>::infinity(), 100, kVault,
       "error:multiplier must be between 1.0 and 2.000000"},
      {true, 2.01, 0, 0, "error:multiplier must be between 1.0 and 2.000000"},
      {true, 2.0, 1441, kVault, "error:duration must be 1\xE2\x80\x93" "1440 blocks"},
      {true, 1.5, 0, kVault, "error:duration must be 1\xE2\x80\x93" "1440 blocks"},
      {true, 1.5, 100, 499'999'999, "error:vault balance below minimum (5 MURN required)"},
      {true, 1.5, 100, 79'274'479'166, "error:promo cost exceeds 12.000000% of vault balance"},
      {true, 1.5, 100, 79'274'479'167, nullptr},
      {true, 1.1, 64, 10'000'000'000, "error:promo cost exceeds 12.000000% of vault balance"},
      {true, 1.1, 63, 10'000'000'000, nullptr},
      {true, 2.0, 1440, kVault * 100, nullptr},
  };
  // The validator flag is checked first (the first case fails every other check too), then the
  // multiplier, which must be above 1.0 and at most 2.0 with NaN and infinity refused, then a
  // duration of 1 to 1,440 blocks, then a vault of at least 500,000,000 units, then the cost cap.
  for (const auto& c : cases) {
    const std::string answer = gov.SubmitPromoProposal(Addr(0), Hex(0), "x", c.duration, c.m, c.vault, 0, c.validator);
    // The 1.5 × 100 boundary puts that promotion's cost at 9,512,937,500 units: 12% of
    // 79,274,479,167 is just above it, and 12% of one unit less just below. At 1.1 with a
    // 10,000,000,000 vault, 63 blocks fit within 1,200,000,000 and 64 do not.
    if (c.answer == nullptr)
      EXPECT_EQ(answer.find("error"), std::string::npos) << c.m << " x " << c.duration << ": " << answer;
    else
      EXPECT_EQ(answer, c.answer) << c.m << " x " << c.duration;
  }
  // Only the three accepted cases were stored.
  EXPECT_EQ(gov.proposals_.size(), 3u);
  // An outsider that the caller calls a validator still fails eligibility.
  EXPECT_EQ(gov.SubmitPromoProposal(Addr(500), Hex(500), "x", 10, 1.5, kVault, 0, true),
            "error:not_eligible:Must be a registered validator");
}

TEST_F(GovernanceTest, ProposalJsonAndEscaping) {
  const uint64_t id = Promo("x");
  const int64_t t = kStartMs / 1000;
  // Exact rendering of a promotion: title and description are generated from name, multiplier and
  // duration, yes_pct has four decimals, and the promo members follow the common ones.
  EXPECT_EQ(gov.GetAllProposalsJSON(),
            "[{\"id\":" + std::to_string(id) +
                ",\"type\":\"promo_activation\",\"title\":\"Promo: x (1.500000x for 100 blocks)\",\"description\":"
                "\"Activate promotional multiplier 1.500000x for 100 blocks. Funded by vault.\",\"proposer\":\"" +
                Addr(0) + "\",\"created_at\":" + std::to_string(t) + ",\"expires_at\":" + std::to_string(t + 1209600) +
                ",\"status\":\"open\",\"votes_yes\":0,\"votes_no\":0,\"votes_abstain\":0,\"total_votes\":0,"
                "\"yes_pct\":0.0000,\"promo_name\":\"x\",\"promo_duration_blocks\":100,\"promo_multiplier\":1.5000,"
                "\"promo_executed\":false}]");

  GovernanceEngine other(&chain, &staking, [] { return int64_t{5}; });
  other.validators_ = &reg;
  // The clock stays at 5 ms, so ids come out 5 and then 6. The strings hold a quote, a 0x01 byte
  // and an embedded NUL, built with explicit lengths so the NUL survives.
  ASSERT_EQ(other.SubmitProposal(Addr(1), Hex(1), std::string("a\"b\x01\0c", 6), "line\nnext\\"), "5");
  ASSERT_EQ(other.SubmitPromoProposal(Addr(1), Hex(1), std::string("q\"\x01\0", 4), 10, 1.25, kVault, 0, true), "6");
  const std::string json = other.GetAllProposalsJSON();
  // Highest id first; the general proposal carries no promotion members.
  EXPECT_EQ(json.find("{\"id\":6,"), 1u);
  EXPECT_NE(json.find("\"title\":\"a\\\"b\\u0001\\u0000c\",\"description\":\"line\\nnext\\\\\""), std::string::npos);
  EXPECT_NE(json.find("\"promo_name\":\"q\\\"\\u0001\\u0000\""), std::string::npos);
  EXPECT_NE(json.find("\"title\":\"Promo: q\\\"\\u0001\\u0000 (1.250000x for 10 blocks)\""), std::string::npos);
  // The only occurrence of "id":5, is the object's own opening, and the last 18 characters show
  // that the general proposal ends at yes_pct.
  EXPECT_EQ(json.find("\"id\":5,"), json.rfind("{\"id\":5,") + 1);
  EXPECT_EQ(json.substr(json.size() - 18), "\"yes_pct\":0.0000}]");
  for (char c : json) EXPECT_GE(static_cast<unsigned char>(c), 0x20u);
  EXPECT_EQ(GovernanceEngine::JsonEscape("\t\r"), "\\t\\r");
  EXPECT_NE(gov.GetEligibilityJSON(GovernanceEligibility{false, false, 0, 0, 0, "a\"b"}).find("\"reason\":\"a\\\"b\","),
            std::string::npos);
}

TEST_F(GovernanceTest, ExecutorRunsOncePerPassedPromotion) {
  struct Call {
    std::string name;
    uint64_t start, duration;
    double m;
    std::string proposer;
  };
  std::vector<Call> calls;
  SetEndorsers(1);
  // Passes with no executor set, so it is marked passed but not executed.
  const uint64_t unwired = Promo("quiet");
  EXPECT_EQ(Vote(1, unwired, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(unwired).status, ProposalStatus::Passed);
  EXPECT_FALSE(P(unwired).promo_executed);

  gov.SetPromoExecutor([&](const std::string& n, uint64_t s, uint64_t d, double m, const std::string& p) {
    calls.push_back({n, s, d, m, p});
    return std::string("error:refused");  // an error answer still marks the proposal executed
  });
  // The unwired pass started no promotion; its cooldown counts from end 0.
  const uint64_t id = Promo("loud", 50, 1.25, 43'200);
  EXPECT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "loud");
  // The executor is handed start 0 with the tip at 0, and promo_end_height stays 0 afterwards.
  EXPECT_EQ(calls[0].start, 0u);
  EXPECT_EQ(calls[0].duration, 50u);
  EXPECT_DOUBLE_EQ(calls[0].m, 1.25);
  EXPECT_EQ(calls[0].proposer, Addr(0));
  EXPECT_TRUE(P(id).promo_executed);
  EXPECT_EQ(P(id).promo_end_height, 0u);
  // Closed after passing, so the second voter is refused.
  EXPECT_EQ(Vote(2, id, VoteChoice::Yes), "error:proposal_closed");
  // A general proposal never runs it.
  EXPECT_EQ(Vote(1, General(), VoteChoice::Yes), "ok");
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GovernanceTest, EightConcurrentYesVotesExecuteOnce) {
  SetEndorsers(8);  // quorum 5
  std::atomic<int> runs{0};
  std::atomic<uint64_t> start_seen{99};
  gov.SetPromoExecutor([&](const std::string&, uint64_t s, uint64_t, double, const std::string&) {
    ++runs;
    start_seen = s;
    return std::string("1000");
  });
  const uint64_t id = Promo();
  std::vector<std::thread> threads;
  // Eight threads race to vote Yes; the fifth reaches quorum and the rest are refused, so exactly
  // five Yes votes land and the executor runs once.
  for (uint32_t v = 0; v < 8; ++v) threads.emplace_back([&, v] { Vote(v, id, VoteChoice::Yes); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(start_seen.load(), 0u);
  EXPECT_EQ(P(id).status, ProposalStatus::Passed);
  EXPECT_EQ(P(id).votes_yes, 5u);
}

TEST_F(GovernanceTest, PassingAtExpiryExecutes) {
  SetEndorsers(4);  // quorum 3
  int runs = 0;
  gov.SetPromoExecutor([&](const std::string&, uint64_t, uint64_t, double, const std::string&) {
    ++runs;
    return std::string("9512937500");
  });
  const uint64_t id = Promo();
  ASSERT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  ASSERT_EQ(Vote(2, id, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(id).status, ProposalStatus::Open);
  // Fewer endorsers drop the quorum to 2, which the two Yes votes already meet; the proposal is
  // only re-evaluated by the next vote, which comes after expiry.
  SetEndorsers(2);  // quorum 2
  now_ms = (P(id).expires_at + 1) * 1000;
  // The late vote is refused as expired, but its check still passes the proposal and runs the
  // executor; the next vote gets closed and nothing runs again.
  EXPECT_EQ(Vote(3, id, VoteChoice::Yes), "error:proposal_expired");
  EXPECT_EQ(P(id).status, ProposalStatus::Passed);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(P(id).promo_executed);
  EXPECT_EQ(Vote(3, id, VoteChoice::Yes), "error:proposal_closed");
  EXPECT_EQ(runs, 1);

  // Too few votes at expiry: expired, nothing runs.
  const uint64_t lone = Promo("y", 10, 1.1, 1'000'000);
  ASSERT_EQ(Vote(1, lone, VoteChoice::Yes), "ok");
  EXPECT_EQ(P(lone).status, ProposalStatus::Open);
  SetEndorsers(4);
  now_ms = (P(lone).expires_at + 1) * 1000;
  EXPECT_EQ(Vote(2, lone, VoteChoice::No), "error:proposal_expired");
  EXPECT_EQ(P(lone).status, ProposalStatus::Expired);
  EXPECT_EQ(runs, 1);
}

TEST_F(GovernanceTest, IdsDoNotRepeatAcrossRestarts) {
  GovernanceEngine before(&chain, &staking, [] { return kStartMs; });
  GovernanceEngine after(&chain, &staking, [] { return kStartMs + 1000; });
  before.validators_ = after.validators_ = &reg;
  std::vector<std::string> first, second;
  for (int i = 0; i < 5; ++i) first.push_back(before.SubmitProposal(Addr(1), Hex(1), "t", "d"));
  for (int i = 0; i < 5; ++i) second.push_back(after.SubmitProposal(Addr(1), Hex(1), "t", "d"));
  EXPECT_EQ(first.front(), std::to_string(kStartMs));
  EXPECT_EQ(first.back(), std::to_string(kStartMs + 4));  // a still clock still gives new ids
  // Ids from the clock at kStartMs run kStartMs to kStartMs + 4; the engine whose clock reads a
  // second later starts at kStartMs + 1000, clear of them.
  for (const auto& a : first)
    for (const auto& b : second) EXPECT_NE(a, b);
  // A clock that goes back keeps counting up.
  GovernanceEngine back(&chain, &staking, [] { return int64_t{-5}; });
  back.validators_ = &reg;
  // A negative clock still yields ids counting up from 1.
  EXPECT_EQ(back.SubmitProposal(Addr(1), Hex(1), "t", "d"), "1");
  EXPECT_EQ(back.SubmitProposal(Addr(1), Hex(1), "t", "d"), "2");
}

TEST_F(GovernanceTest, CooldownRunsFromThePromotionsEnd) {
  SetEndorsers(1);
  gov.SetPromoExecutor([](const std::string&, uint64_t, uint64_t, double, const std::string&) {
    return std::string("9512937500");
  });
  chain.tip_height_ = 5'000;
  // Called again after moving the tip, so the endorsement is stamped with the new tip height of
  // 5,000.
  SetEndorsers(1);
  const uint64_t id = Promo("x", 100, 1.5, 5'000);
  ASSERT_EQ(Vote(1, id, VoteChoice::Yes), "ok");
  ASSERT_EQ(P(id).promo_end_height, 5'101u);  // started at tip + 1
  const char* cooldown = "error:cooldown active \xE2\x80\x94 wait 43200 blocks between promos";
  // The promotion ends at 5,101, so the 43,200-block cooldown lasts through 48,300; 48,301 is the
  // first height accepted.
  for (uint64_t height : {uint64_t{5'000}, uint64_t{43'300}, uint64_t{48'300}})
    EXPECT_EQ(gov.SubmitPromoProposal(Addr(0), Hex(0), "y", 10, 1.1, kVault, height, true), cooldown) << height;
  EXPECT_EQ(gov.SubmitPromoProposal(Addr(0), Hex(0), "y", 10, 1.1, kVault, 48'301, true).find("error"),
            std::string::npos);
  // Open and general proposals set no cooldown.
  EXPECT_EQ(gov.SubmitProposal(Addr(0), Hex(0), "t", "d").find("error"), std::string::npos);
}

}  // namespace
}  // namespace murn
