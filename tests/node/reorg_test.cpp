// Branch switches through the node's own commit callback: whatever the
// losing branch did to the ledgers must be gone, so that they equal those of
// a node that only ever saw the winning branch, and stay so after a restart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hex.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "node/murn_node_test_access.h"
#include "node/scenario.h"

namespace murn {
namespace {

using nodetest::Key;

// A block on `parent` with a real nonce, offered with every check on as a
// peer's block would be: a branch switch re-checks the proof of work of each
// block it connects, so branch blocks made without one would never win.
Block MineOn(MurnNode& n, const Bytes32& parent, std::vector<Transaction> txs, const std::string& tag) {
  kit::BlockPlan plan;
  plan.parent = parent;
  plan.txs = std::move(txs);
  plan.coinbase_value = BLOCK_REWARD_UNITS + 1000 * plan.txs.size();
  plan.miner_script = Key(0).GetP2PKHScript();
  plan.tag = tag;
  Block b = kit::MakeBlock(n.Chain(), plan);
  const BlockVerdict v = n.Chain().AcceptBlock(b);
  EXPECT_TRUE(v.accepted) << tag << " reason " << static_cast<int>(v.reason);
  return b;
}

// The issuer's change from the scenario's mint: both branches spend it.
UTXO IssuerCoin(const MurnNode& n) { return kit::CoinOf(n.Chain().GetBlock(35).transactions.at(1), 0, 35); }

Transaction Mint(const MurnNode& n, uint32_t to, double amount) {
  return nodetest::OpSpend({IssuerCoin(n)}, 7, nodetest::TokenText("MINT", 7, to, amount));
}
Transaction Lock(const MurnNode& n, uint64_t coin_height, uint64_t amount) {
  return nodetest::OpSpend({nodetest::MinerCoinOf(n, coin_height)}, 0,
                           StakingLedger::BuildLockOp(Key(0).address, amount, 60, 2));
}
Transaction Endorse(const MurnNode& n, uint64_t coin_height, uint64_t endorsed) {
  return nodetest::OpSpend({nodetest::MinerCoinOf(n, coin_height)}, 0, nodetest::EndorseText(n, endorsed));
}

// What a restart must not change and a fresh node fed the same blocks must
// reproduce.
std::string State(MurnNode& n) { return nodetest::ChainFacts(n) + nodetest::LedgerText(n); }

// A node that saw only the active chain of `n`, block by block.
std::string FreshFeed(MurnNode& n, const std::string& dir) {
  kit::TestNode fresh(dir);
  MurnNode& f = fresh.Start(nodetest::ScenarioSeams());
  for (uint64_t h = 1; h <= n.Chain().TipHeight(); ++h) {
    EXPECT_TRUE(f.Chain().AcceptBlock(n.Chain().GetBlock(h), AcceptOptions{true, false, false}).accepted) << h;
  }
  return State(f);
}

struct ReorgCase {
  const char* name;
  uint64_t fork;         // the last common block
  uint64_t losing;       // blocks of the first branch, made active
  uint64_t winning;      // blocks of the second branch, one more than needed to win
  bool restart_between;  // restart after the first branch, before the second
};

TEST(NodeReorg, LedgersMatchAFreshFeedOfTheWinner) {
  const ReorgCase cases[] = {
      {"deeper fork", 50, 5, 6, false},
      {"fork at the tip's parent", 51, 1, 2, false},
      {"just after restart", 50, 3, 4, true},
  };
  for (const ReorgCase& c : cases) {
    SCOPED_TRACE(c.name);
    kit::ScratchDir tmp("node-reorg");
    kit::TestNode t(tmp / "a");
    MurnNode* n = &t.Start(nodetest::ScenarioSeams());
    nodetest::MineScenarioTo(*n, c.fork);
    const Bytes32 fork_hash = n->Chain().Tip().header.GetHash();
    const std::string before = nodetest::LedgerText(*n);

    // The losing branch: a mint, a lock and an endorsement, all in its first
    // block, which is the tip's own block when the branch is one long.
    kit::BlockPlan first;
    first.txs = {Mint(*n, 2, 3.0), Lock(*n, 23, 100'000'000), Endorse(*n, 24, c.fork - 1)};
    first.coinbase_value = BLOCK_REWARD_UNITS + 3000;
    first.miner_script = Key(0).GetP2PKHScript();
    nodetest::Mine(*n, first);
    nodetest::MineBlocks(*n, c.losing - 1);
    const std::string losing = nodetest::LedgerText(*n);
    ASSERT_NE(losing, before);
    if (c.restart_between) {
      n = &t.Restart(nodetest::ScenarioSeams());
      ASSERT_EQ(MurnNodeTestAccess(*n).LedgerHeight(), c.fork + c.losing);
      ASSERT_EQ(nodetest::LedgerText(*n), losing);
    }

    // The winning branch spends the issuer's coin on another mint and makes
    // its own lock and endorsement; it overtakes with its last block.
    Bytes32 parent = fork_hash;
    for (uint64_t i = 1; i <= c.winning; ++i) {
      std::vector<Transaction> txs;
      if (i == 1) txs = {Mint(*n, 1, 2.0), Endorse(*n, 25, c.fork - 2)};
      if (i == c.winning) txs.push_back(Lock(*n, 26, 70'000'000));
      parent = MineOn(*n, parent, txs, "winner " + std::to_string(i)).header.GetHash();
      const bool switched = i == c.winning;
      EXPECT_EQ(n->Chain().Tip().header.GetHash() == parent, switched) << i;
    }
    ASSERT_EQ(n->Chain().TipHeight(), c.fork + c.winning);
    EXPECT_EQ(MurnNodeTestAccess(*n).LedgerHeight(), c.fork + c.winning);
    EXPECT_EQ(MurnNodeTestAccess(*n).LedgerHash(), parent);
    EXPECT_EQ(n->Tokens().GetBalanceUnits("WBTC", Key(2).address), 125'000'000u);  // the losing mint is gone
    EXPECT_FALSE(n->PersistFailed());

    const std::string fresh = FreshFeed(*n, tmp / "fresh");
    EXPECT_EQ(State(*n), fresh);

    MurnNode& r = t.Restart(nodetest::ScenarioSeams());
    EXPECT_EQ(t.err(), "");
    EXPECT_EQ(State(r), fresh);
    EXPECT_EQ(MurnNodeTestAccess(r).LedgerHeight(), c.fork + c.winning);

    // And the winner goes on from the stored state as from the live one.
    nodetest::MineBlocks(r, 1);
    EXPECT_EQ(r.Chain().TipHeight(), c.fork + c.winning + 1);
  }
}

}  // namespace
}  // namespace murn
