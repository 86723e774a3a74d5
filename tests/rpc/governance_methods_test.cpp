// The governance methods: thresholds of the electorate, eligibility,
// signed proposals, promotion proposals and votes, their refusals and the
// signature checks that tie each call to one key and one set of values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ledger_rpc_fixture.h"

namespace murn::testkit {
namespace {

// One coin in base units. 50 * kCoin is the 50.000000 MURN that the vault-balance refusal reports.
constexpr uint64_t kCoin = 100'000'000;
// Every failed proof of ownership answers with exactly this text, so rows compare it byte for
// byte.
constexpr char kBadSignature[] = "Invalid signature \xE2\x80\x94 proof of address ownership failed";

// Finds the first "key": anywhere in the text, nested objects included, and returns the raw value
// up to the next comma or closing brace. This works only for scalar values: a string holding a
// comma would be cut short. For example, Member("{\"a\":3,\"b\":4}", "b") gives "4". An absent key
// returns "<missing key>", so a failing EXPECT_EQ names the key instead of throwing.
std::string Member(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return "<missing " + key + ">";
  const size_t from = at + tag.size();
  return json.substr(from, json.find_first_of(",}", from) - from);
}

// With no governance engine wired in, each method gives a fixed answer. Even the right number of
// parameters, such as six for either promo name, gets the usage text at -32602.
TEST(GovernanceUnwired, UsageAndFixedAnswers) {
  kit::ChainHarness h;
  h.InsertGenesis();
  // The server starts with null for its other collaborators. A governance engine is assigned to
  // governance_ later in the test.
  RpcServer rpc(&h.chain, nullptr, nullptr);
  const std::string promo_usage =
      "Usage: submitpromo ADDRESS PROMO_NAME DURATION_BLOCKS MULTIPLIER PUBKEY_HEX SIGNATURE_HEX\n"
      "  Example: submitpromo MAddr... harvest_festival 1440 1.5 PUBKEY_HEX SIGNATURE_HEX\n"
      "  Multiplier: 1.0\xE2\x80\x93" "5.0, Duration: max 20160 blocks (2 weeks)";
  const std::vector<std::string> six(6, "x");
  const struct {
    const char* method;
    std::vector<std::string> params;
    Outcome want;
  } rows[] = {
      {"getproposals", {}, {0, "[]"}},
      {"getgoveligibility", {"MAddr"}, {0, R"({"error":"address required"})"}},
      {"checkeligibility", {"MAddr", "00"}, {-32603, "Governance not initialized"}},
      {"submitproposal", {"a", "t", "d", "k", "s"},
       {-32602, "Usage: submitproposal ADDRESS TITLE DESCRIPTION PUBKEY_HEX SIGNATURE_HEX"}},
      {"vote", {"a", "1", "yes", "k", "s"},
       {-32602, "Usage: vote ADDRESS PROPOSAL_ID yes|no|abstain PUBKEY_HEX SIGNATURE_HEX"}},
      {"submitpromo", six, {-32602, promo_usage}},
      {"submitpromoproposal", six, {-32602, promo_usage}},
  };
  // The method name is streamed into the failure message, so a mismatch names its row.
  for (const auto& r : rows) EXPECT_EQ(Invoke(rpc, r.method, r.params), r.want) << r.method;
  // getgovernanceinfo answers even without an engine. With zero validators it reports 3 general
  // and promo votes, 5 protocol votes, and height 0.
  const std::string info = Invoke(rpc, "getgovernanceinfo", {}).text;
  EXPECT_EQ(info,
            R"({"registered_validators":0,"active_validators":0,"general_votes_needed":3,)"
            R"("general_threshold_pct":51,"promo_votes_needed":3,"promo_threshold_pct":51,)"
            R"("protocol_votes_needed":5,"protocol_threshold_pct":67,"protocol_timelock_blocks":1008,)"
            R"("vote_window_blocks":2016,"active_window_blocks":10080,"quorum_general":3,"quorum_protocol":5,)"
            R"("endorse_pool_pct":0,"staking_pool_pct":100,"height":0})");

  // The engine without its registry: 3 and 3.
  StakingLedger staking;
  // The engine sits on a bare staking ledger with no registry. The protocol figure drops from 5 to
  // 3, to match the other two.
  GovernanceEngine gov(&h.chain, &staking);
  rpc.governance_ = &gov;
  const std::string with_engine = Invoke(rpc, "getgovernanceinfo", {}).text;
  EXPECT_EQ(Member(with_engine, "general_votes_needed"), "3");
  EXPECT_EQ(Member(with_engine, "promo_votes_needed"), "3");
  EXPECT_EQ(Member(with_engine, "protocol_votes_needed"), "3");
  // Once the engine is wired in, a checkeligibility call missing its script gets the usage text
  // rather than "not initialized".
  EXPECT_EQ(Invoke(rpc, "checkeligibility", {"MAddr"}), (Outcome{-32602, "Usage: checkeligibility <address> <script_hex>"}));
  EXPECT_EQ(Invoke(rpc, "getgoveligibility", {}).text, R"({"error":"address required"})");
}

// Registers a_ and b_ as validators and makes them the only two endorsers, so every threshold
// starts from two active validators. outsider_ is never registered.
class GovernanceRpcTest : public LedgerRpcTest {
 protected:
  void SetUp() override {
    LedgerRpcTest::SetUp();
    AddValidator(a_);
    AddValidator(b_);
    SetEndorsers(2, {a_, b_});
  }
  // A promotion proposal signed over its own texts.
  Outcome Promo(const Signer& s, const std::string& name, const std::string& duration, const std::string& mult) {
    return Call("submitpromo", {s.address(), name, duration, mult, s.pubkey_hex(),
                                s.Sign("GOV_PROMO:" + name + ":" + duration + ":" + mult)});
  }
  // The vote proof covers "GOV_VOTE:id:choice" with the id as the text given, not as a parsed
  // number.
  Outcome Vote(const Signer& s, const std::string& id, const std::string& choice) {
    return Call("vote", {s.address(), id, choice, s.pubkey_hex(), s.Sign("GOV_VOTE:" + id + ":" + choice)});
  }
  // The title and description are joined by a newline, so one signature covers both.
  Outcome Proposal(const Signer& s, const std::string& title, const std::string& description) {
    return Call("submitproposal", {s.address(), title, description, s.pubkey_hex(),
                                   s.Sign("GOV_PROPOSAL:" + title + "\n" + description)});
  }
  // Seeds 1, 2 and 3 give three distinct keys and addresses.
  Signer a_ = KitSigner(1), b_ = KitSigner(2), outsider_ = KitSigner(3);
};

// Each row pairs an active-validator count with the votes needed. The figures match rounding up
// 51% and 67%, with at least one vote. For 10 validators, 5.1 rounds up to 6 and 6.7 to 7; for
// 1,500, 765 and 1005 are exact.
TEST_F(GovernanceRpcTest, ThresholdsFollowTheActiveValidators) {
  const struct {
    uint64_t n;
    const char* general;
    const char* protocol;
  } rows[] = {{0, "1", "1"}, {2, "2", "2"}, {4, "3", "3"}, {10, "6", "7"}, {1'500, "765", "1005"}};
  for (const auto& r : rows) {
    // Only the active count changes here; the registered count stays at the two validators from
    // SetUp.
    SetEndorsers(r.n);
    const std::string info = Result("getgovernanceinfo");
    EXPECT_EQ(Member(info, "active_validators"), std::to_string(r.n));
    EXPECT_EQ(Member(info, "general_votes_needed"), r.general) << r.n;
    EXPECT_EQ(Member(info, "promo_votes_needed"), r.general) << r.n;
    EXPECT_EQ(Member(info, "protocol_votes_needed"), r.protocol) << r.n;
    EXPECT_EQ(Member(info, "registered_validators"), "2");
  }
}

// The prefix check with rfind at position 0 requires can_vote and can_propose to come first and
// both be true.
TEST_F(GovernanceRpcTest, EligibilityOfValidatorsAndOthers) {
  const std::string yes = Result("getgoveligibility", {a_.address()});
  EXPECT_EQ(yes.rfind(R"({"can_vote":true,"can_propose":true,)", 0), 0u) << yes;
  // For this validator, checkeligibility with script "00" returns the same reply as
  // getgoveligibility.
  EXPECT_EQ(Result("checkeligibility", {a_.address(), "00"}), yes);
  const std::string no = Result("getgoveligibility", {outsider_.address()});
  EXPECT_NE(no.find(R"("reason":"Must be a registered validator")"), std::string::npos) << no;
}

// Each refused call is followed by a comparison with a snapshot of all observable state, so any
// side effect of a refusal fails the test.
TEST_F(GovernanceRpcTest, RefusedCallsChangeNothing) {
  // The vault holds 50 MURN, so the promo costing 95.129375 MURN is refused for its balance and
  // not for its shape.
  AddVaultCoins(50 * kCoin);
  const std::string before = Observable();
  const Signer& a = a_;
  const std::string key = a.pubkey_hex();
  // A 1 MiB string probes the length limits on names, titles and signatures.
  const std::string huge(1 << 20, 'a');
  // Signs as a_ with the GOV_PROMO prefix, so rows can check that the name, duration, multiplier
  // and signer are each bound into the proof.
  auto promo_sig = [&](const std::string& text) { return a.Sign("GOV_PROMO:" + text); };
  const struct {
    const char* method;
    std::vector<std::string> params;
    Outcome want;
  } rows[] = {
      // Bounded input, tested before the proof.
      {"submitpromo", {a.address(), "a b", "10", "1.5", key, "00"},
       {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {"submitpromo", {a.address(), huge, "10", "1.5", key, "00"},
       {-32602, "Invalid promo name (1-64 letters, digits, '.', '_' or '-')"}},
      {"submitproposal", {a.address(), "", "d", key, "00"}, {-32602, "Title must be one line of 1-200 bytes"}},
      {"submitproposal", {a.address(), std::string(201, 't'), "d", key, "00"},
       {-32602, "Title must be one line of 1-200 bytes"}},
      {"submitproposal", {a.address(), "two\nlines", "d", key, "00"}, {-32602, "Title must be one line of 1-200 bytes"}},
      {"submitproposal", {a.address(), huge, "d", key, "00"}, {-32602, "Title must be one line of 1-200 bytes"}},
      {"submitproposal", {a.address(), "t", std::string(4'001, 'd'), key, "00"},
       {-32602, "Description longer than 4000 bytes"}},
      // The key.
      {"vote", {a.address(), "1", "yes", "zz", "00"}, {-32602, "stoi"}},
      {"vote", {a.address(), "1", "yes", key.substr(0, 64), "00"}, {-32602, "Invalid public key"}},
      {"vote", {a.address(), "1", "yes", b_.pubkey_hex(), b_.Sign("GOV_VOTE:1:yes")},
       {-32603, "Public key does not match address"}},
      {"vote", {a.address(), "1", "yes", key, "zz"}, {-32602, "stoi"}},
      {"vote", {a.address(), "1", "yes", key, huge}, {-32603, kBadSignature}},
      // Signatures over other values.
      {"vote", {a.address(), "07", "yes", key, a.Sign("GOV_VOTE:7:yes")}, {-32603, kBadSignature}},
      {"vote", {a.address(), "7", "no", key, a.Sign("GOV_VOTE:7:yes")}, {-32603, kBadSignature}},
      {"vote", {a.address(), "8", "yes", key, a.Sign("GOV_VOTE:7:yes")}, {-32603, kBadSignature}},
      {"submitpromo", {a.address(), "p2", "10", "1.5", key, promo_sig("p1:10:1.5")}, {-32603, kBadSignature}},
      {"submitpromo", {a.address(), "p1", "010", "1.5", key, promo_sig("p1:10:1.5")}, {-32603, kBadSignature}},
      {"submitpromo", {a.address(), "p1", "10", "1.50", key, promo_sig("p1:10:1.5")}, {-32603, kBadSignature}},
      {"submitpromo", {b_.address(), "p1", "10", "1.5", b_.pubkey_hex(), promo_sig("p1:10:1.5")},
       {-32603, kBadSignature}},
      {"submitproposal", {a.address(), "t", "other", key, a.Sign("GOV_PROPOSAL:t\nd")}, {-32603, kBadSignature}},
      {"submitproposal", {a.address(), "t", "d", key, a.Sign("GOV_PROPOSAL:t")}, {-32603, kBadSignature}},
      // Numbers in signed texts: digits only.
      {"vote", {a.address(), "abc", "yes", key, a.Sign("GOV_VOTE:abc:yes")}, {-32602, "stoull"}},
      {"vote", {a.address(), "+7", "yes", key, a.Sign("GOV_VOTE:+7:yes")}, {-32602, "stoull"}},
      {"vote", {a.address(), "99999999999999999999", "yes", key, a.Sign("GOV_VOTE:99999999999999999999:yes")},
       {-32603, "stoull"}},
      {"vote", {a.address(), "12345", "yes", key, a.Sign("GOV_VOTE:12345:yes")}, {-32603, "proposal_not_found"}},
  };
  // Only the first 12 bytes of the second parameter go into the failure message, which keeps the 1
  // MiB rows readable.
  for (const auto& r : rows) {
    EXPECT_EQ(Call(r.method, r.params), r.want) << r.method << " " << r.params[1].substr(0, 12);
    // The snapshot is checked after every row, not once at the end.
    EXPECT_EQ(Observable(), before);
  }

  // submitpromo's own readings, each with a valid signature.
  const struct {
    const char* duration;
    const char* mult;
    Outcome want;
  } promo_rows[] = {
      {"abc", "1.5", {-32602, "Invalid duration_blocks"}},
      {"10x", "1.5", {-32602, "Invalid duration_blocks"}},
      {"-10", "1.5", {-32602, "Invalid duration_blocks"}},
      {"10", "0x1p1", {-32602, "Invalid multiplier"}},
      {"99999999999999999999", "1.5", {-32602, "Invalid duration_blocks"}},
      {"10", "1e999", {-32602, "Invalid multiplier"}},
      {"10", "nan", {-32602, "Invalid multiplier"}},
      {"10", ".5", {-32602, "Invalid multiplier"}},
      {"10", "1.", {-32602, "Invalid multiplier"}},
      {"10", "1.2.3", {-32602, "Invalid multiplier"}},
      {"10", "1", {-32602, "Multiplier must be > 1.0 and <= 5.0"}},
      {"10", "5.01", {-32602, "Multiplier must be > 1.0 and <= 5.0"}},
      {"0", "1.5", {-32602, "Duration must be 1\xE2\x80\x93" "20160 blocks"}},
      {"20161", "1.5", {-32602, "Duration must be 1\xE2\x80\x93" "20160 blocks"}},
      {"100", "1.5", {-32603, "Insufficient vault balance. Need 95.129375 MURN, vault has 50.000000 MURN"}},
      // The method's limits pass; the engine's narrower ones refuse.
      {"1", "3.0", {-32603, "multiplier must be between 1.0 and 2.000000"}},
      {"1441", "1.01", {-32603, "duration must be 1\xE2\x80\x93" "1440 blocks"}},
  };
  // Every call carries a valid signature over its own texts, so each refusal comes from reading
  // the duration or multiplier, the balance, or the engine's narrower limits.
  for (const auto& r : promo_rows) {
    EXPECT_EQ(Promo(a, "p1", r.duration, r.mult), r.want) << r.duration << " " << r.mult;
    EXPECT_EQ(Observable(), before);
  }
  // outsider_ passes the signature check but is refused by the engine as a non-validator.
  EXPECT_EQ(Promo(outsider_, "p1", "10", "1.1"), (Outcome{-32603, "only validators can propose promos"}));
  EXPECT_EQ(Proposal(outsider_, "t", "d"), (Outcome{-32603, "not_eligible:Must be a registered validator"}));
  // Only the error code is checked for a title naming MAX_SUPPLY; the state check after it
  // confirms nothing was filed.
  EXPECT_EQ(Proposal(a, "Raise MAX_SUPPLY", "d").code, -32603);
  EXPECT_EQ(Observable(), before);
}

TEST_F(GovernanceRpcTest, SignedPromotionPassesOnTwoVotesAndStartsAfterTheTip) {
  // Together these two calls leave the vault at the 20.00000000 MURN that the filing reply
  // reports.
  AddVaultCoins(20 * kCoin);
  vault_.Deposit(20 * kCoin, "fees");
  const Outcome filed = Promo(a_, "p1", "10", "1.1");
  ASSERT_EQ(filed.code, 0) << filed.text;
  // proposal_id is a bare number in the object, so Member returns it without quotes.
  const std::string id = Member(filed.text, "proposal_id");
  EXPECT_EQ(filed.text, R"({"proposal_id":)" + id +
                            R"(,"promo_name":"p1","duration_blocks":10,"multiplier":1.10000000,)"
                            R"("projected_vault_cost_murn":1.90258750,"vault_balance_murn":20.00000000,)"
                            R"("voting_period_days":14,"votes_needed":2,"active_validators":2,"registered_validators":2})");

  // One yes of the two needed keeps the proposal open and starts no promotion.
  EXPECT_EQ(Vote(a_, id, "yes"), (Outcome{0, R"("ok")"}));
  EXPECT_NE(Result("getproposals").find(R"("status":"open")"), std::string::npos);
  EXPECT_TRUE(promos_.promos_.empty());
  EXPECT_EQ(Vote(b_, id, "yes"), (Outcome{0, R"("ok")"}));
  const std::string listed = Result("getproposals");
  EXPECT_NE(listed.find(R"("status":"passed")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("promo_executed":true)"), std::string::npos) << listed;
  ASSERT_EQ(promos_.promos_.size(), 1u);
  // The promotion starts at height 1, just after the tip at 0. It ends at start + duration, 1 + 10
  // = 11.
  EXPECT_EQ(promos_.promos_[0].start_height, 1u);
  EXPECT_EQ(promos_.promos_[0].end_height, 11u);
  // 190,258,750 base units equals the projected cost of 1.90258750 MURN given in the filing reply.
  EXPECT_EQ(vault_.total_distributed_, 190'258'750u);
  // Both names reach the same handler.
  EXPECT_EQ(Call("submitpromoproposal", {a_.address(), "p2", "10", "1.1", a_.pubkey_hex(),
                                         a_.Sign("GOV_PROMO:p2:10:1.1")}),
            (Outcome{-32603, "cooldown active \xE2\x80\x94 wait 43200 blocks between promos"}));
}

// The title holds quotes and a backslash; the description holds a tab and byte 0x01. These check
// JSON escaping in the list.
TEST_F(GovernanceRpcTest, VotesCountTheirChoiceAndTheKeyReadsPairByPair) {
  const Outcome filed = Proposal(a_, "Fund a \"faucet\" \\ now", "tab\there \x01 and more");
  ASSERT_EQ(filed.code, 0) << filed.text;
  // submitproposal returns the id as a quoted JSON string, so the first and last characters are
  // stripped.
  const std::string id = filed.text.substr(1, filed.text.size() - 2);
  // Capital letters abstain.
  EXPECT_EQ(Vote(a_, id, "YES"), (Outcome{0, R"("ok")"}));
  // A 67-character key reads as 33 bytes: the last character is ignored.
  EXPECT_EQ(Call("vote", {b_.address(), id, "no", b_.pubkey_hex() + "f", b_.Sign("GOV_VOTE:" + id + ":no")}),
            (Outcome{0, R"("ok")"}));
  // a_'s "YES" counts as abstain and b_'s vote as no, giving 0, 1 and 1.
  const std::string listed = Result("getproposals");
  EXPECT_NE(listed.find(R"("votes_yes":0,"votes_no":1,"votes_abstain":1,)"), std::string::npos) << listed;
  // Quotes, backslashes and control bytes leave the list valid JSON.
  EXPECT_NE(listed.find(R"("title":"Fund a \"faucet\" \\ now")"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("description":"tab\there \u0001 and more")"), std::string::npos) << listed;
  // A replaced vote counts once.
  EXPECT_EQ(Vote(a_, id, "no"), (Outcome{0, R"("ok")"}));
  // After the change, both votes are no, which reaches the 2 needed, and the status becomes
  // rejected.
  EXPECT_NE(Result("getproposals").find(R"("status":"rejected")"), std::string::npos);
}

// Raw JSON bodies go through Handle, so the dispatcher's decoding is what the signature is checked
// against.
TEST_F(GovernanceRpcTest, RequestParametersAreSignedAsTheDispatcherHandsThem) {
  const Outcome filed = Proposal(a_, "t", "d");
  ASSERT_EQ(filed.code, 0) << filed.text;
  const std::string id = filed.text.substr(1, filed.text.size() - 2);
  // A JSON number acts as its text.
  const std::string sig = a_.Sign("GOV_VOTE:" + id + ":yes");
  // The id is sent as a bare JSON number. Its text is what was signed, so the vote passes, and the
  // reply carries the request id 1.
  EXPECT_EQ(rpc_.Handle(Request("vote", "\"" + a_.address() + "\"," + id + ",\"yes\",\"" + a_.pubkey_hex() +
                                            "\",\"" + sig + "\"")),
            JsonBuilder::RpcResponse("1", R"("ok")"));

  // Strings arrive decoded, and the signature covers the decoded text.
  const std::string title = R"(Say \"hi\" \u00e9)";
  // The JSON escapes decode to real quotes and the UTF-8 bytes of é. The proof must be made over
  // these bytes.
  const std::string decoded = "Say \"hi\" \xC3\xA9";
  const std::string signed_title = a_.Sign("GOV_PROPOSAL:" + decoded + "\nd");
  const std::string filed2 = rpc_.Handle(Request(
      "submitproposal", "\"" + a_.address() + "\",\"" + title + "\",\"d\",\"" + a_.pubkey_hex() + "\",\"" + signed_title + "\""));
  // A successful reply carries "error":null; the title check that follows confirms the decoded
  // text was stored.
  EXPECT_NE(filed2.find(R"("error":null)"), std::string::npos) << filed2;
  EXPECT_NE(Result("getproposals").find(R"("title":"Say \"hi\" )" "\xC3\xA9\""), std::string::npos);

  // These shape refusals are checked against this snapshot, taken after the two successful calls.
  const std::string before = Observable();
  const struct {
    const char* method;
    std::string params;
    std::string want;
  } rows[] = {
      {"submitproposal", "\"" + a_.address() + R"(","two\nlines","d","00","00")",
       JsonBuilder::RpcError("1", -32602, "Title must be one line of 1-200 bytes")},
      {"vote", "\"" + a_.address() + R"(",{"id":1},"yes","00","00")",
       JsonBuilder::RpcError("1", -32602, "Parameters must be strings, numbers, true, false or null")},
      {"submitpromo", "\"" + a_.address() + R"(","p1",["10"],"1.5","00","00")",
       JsonBuilder::RpcError("1", -32602, "Parameters must be strings, numbers, true, false or null")},
  };
  // Each body is refused by the dispatcher or the handler with the exact envelope, and state stays
  // unchanged.
  for (const auto& r : rows) {
    EXPECT_EQ(rpc_.Handle(Request(r.method, r.params)), r.want) << r.method;
    EXPECT_EQ(Observable(), before);
  }
}

}  // namespace
}  // namespace murn::testkit
