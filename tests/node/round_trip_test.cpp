/*
 * Checks that a node restarted on the same directory rebuilds the scenario chain from disk. It
 * mines the scenario to height 200, checks each ledger's effect, and records the chain facts, the
 * ledger text and the index store's miner:count entries. It then restarts and compares the
 * replayed node against those records, and mines ten more scenario blocks on it.
 */
#include <gtest/gtest.h>

#include "kit/node_fixture.h"
#include "node/murn_node_test_access.h"
#include "node/scenario.h"

namespace murn {
namespace {

TEST(NodeRoundTrip, RestartRebuildsChainAndLedgers) {
  kit::ScratchDir tmp("node-roundtrip");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start(nodetest::ScenarioSeams());
  nodetest::MineScenarioTo(n, 200);

  // The scenario's operations took effect.
  EXPECT_EQ(n.Staking().GetStake(nodetest::Key(0).address), 2'500'000'000u);  // the early unlock is refused
  EXPECT_TRUE(n.Validators().IsRegistered(BytesToHex(nodetest::Key(0).pubkey.data(), 33)));
  EXPECT_FALSE(n.Validators().GetEndorsements(34).empty());
  EXPECT_FALSE(n.Validators().GetEndorsements(196).empty());
  // Block 35 mints 5.0 tokens to key 1 and block 40 moves 1.25 to key 2, leaving key 1 with
  // 375,000,000 units.
  EXPECT_EQ(n.Tokens().GetBalanceUnits("WBTC", nodetest::Key(1).address), 375'000'000u);
  EXPECT_EQ(n.Tokens().GetBalanceUnits("WBTC", nodetest::Key(2).address), 125'000'000u);
  EXPECT_GT(n.Vault().total_deposited_, 0u);

  const std::string facts = nodetest::ChainFacts(n);
  const std::string ledgers = nodetest::LedgerText(n);
  const std::string counters = [&] {
    std::string s;
    for (const auto& [k, v] : nodetest::Dump(*n.Stores().index_)) {
      if (k.rfind("miner:count:", 0) == 0) s += k + "=" + v + "\n";
    }
    return s;
  }();
  // Blocks 100 and 200 pay the vault only.
  EXPECT_NE(counters.find("=198\n"), std::string::npos) << counters;

  MurnNode& r = t.Restart(nodetest::ScenarioSeams());
  EXPECT_NE(t.out().find("  Chain replayed from disk: height=200 "), std::string::npos) << t.out();
  EXPECT_EQ(t.err(), "");
  EXPECT_EQ(nodetest::ChainFacts(r), facts);
  EXPECT_EQ(nodetest::LedgerText(r), ledgers);
  EXPECT_EQ(r.Vault().total_deposited_, 0u);
  EXPECT_EQ(MurnNodeTestAccess(r).LedgerHeight(), 200u);

  // And the live chain goes on from there as it would have.
  nodetest::MineScenarioTo(r, 210);
  // Scenario block 207 carries the endorsement of block 206.
  EXPECT_FALSE(r.Validators().GetEndorsements(206).empty());
}

}  // namespace
}  // namespace murn
