// Branch switches of random depth on a long chain, through the node's
// commit road: spends, stakes, registrations, endorsements and token
// operations on both branches, and afterwards the chain, its unspent set,
// script and transaction indexes and the ledgers equal those of a node fed
// only the winner. The long chain is built once, without proof of work
// below the part a switch can reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/memory_store.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "node/murn_node_test_access.h"
#include "node/scenario.h"

namespace murn {
namespace {

using nodetest::Key;

// Memory stores, the scenario's issuer and the given undo window; the
// chain's informational lines go to `out`.
NodeSeams Seams(std::ostream* out, uint64_t undo_window) {
  NodeSeams s = nodetest::ScenarioSeams();
  s.blocks = std::make_unique<kit::MemoryStore>();
  s.utxo = std::make_unique<kit::MemoryStore>();
  s.index = std::make_unique<kit::MemoryStore>();
  ChainRules rules = ChainRules::ForNetwork(RegtestConfig());
  rules.out = out;
  rules.undo_window = undo_window;
  s.chain_rules = std::move(rules);
  return s;
}

std::string State(MurnNode& n) { return n.Chain().StateText(Blockchain::StateParts{false}) + nodetest::LedgerText(n); }

// Empty when the texts are equal, else the first line where they part:
// a whole-text diff of a long chain's state would take too long to print.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t line = 1, start = 0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] != b[i]) {
      auto end_of = [&](const std::string& s) { return s.substr(start, s.find('\n', start) - start); };
      return "line " + std::to_string(line) + ": \"" + end_of(a) + "\" vs \"" + end_of(b) + "\"";
    }
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
  }
  return a.size() == b.size() ? "" : "one text ends at line " + std::to_string(line);
}

// Makes ledger-operation transactions from coins no branch has spent yet.
class OpMaker {
 public:
  explicit OpMaker(uint64_t split_height) : split_height_(split_height) {}

  // Block 61 of the base: many small coins for the sender and the issuer.
  static std::vector<Transaction> SplitTxs(const MurnNode& n) {
    std::vector<Transaction> txs;
    for (uint32_t k : {1u, 7u}) {
      std::vector<TxOutput> outs(200, kit::PayTo(Key(k), 400'000));
      txs.push_back(nodetest::OpSpend({nodetest::MinerCoinOf(n, k == 1 ? 50 : 51)}, 0, "", outs));
    }
    return txs;
  }

  // Up to three operations for a block at `height` whose parent is
  // `parent_height`; endorsements name common blocks below `floor`.
  std::vector<Transaction> Ops(MurnNode& n, std::mt19937& rng, uint64_t floor) {
    std::vector<Transaction> txs;
    const int count = static_cast<int>(rng() % 4);
    for (int i = 0; i < count; ++i) {
      switch (rng() % 7) {
        case 0:
          txs.push_back(nodetest::OpSpend({MinerCoin(n)}, 0, "", {kit::PayTo(Key(2), 1'000'000)}));
          break;
        case 1:
          txs.push_back(nodetest::OpSpend({MinerCoin(n)}, 0,
                                          StakingLedger::BuildLockOp(Key(0).address, DEFAULT_MIN_STAKE + rng() % 1000,
                                                                     n.Chain().TipHeight(), 1 + rng() % 4)));
          break;
        case 2:
          txs.push_back(nodetest::OpSpend({MinerCoin(n)}, 0, StakingLedger::BuildUnlockOp(Key(0).address, 10'000'000)));
          break;
        case 3: {
          const char* what = rng() % 2 ? "DEREGISTER|" : "REGISTER|";
          txs.push_back(nodetest::OpSpend({MinerCoin(n)}, 0,
                                          std::string(VALIDATOR_OP_PREFIX) + what + BytesToHex(Key(0).pubkey.data(), 33)));
          break;
        }
        case 4:
          txs.push_back(nodetest::OpSpend({MinerCoin(n)}, 0, nodetest::EndorseText(n, floor - 1 - rng() % 40)));
          break;
        case 5:
          txs.push_back(nodetest::OpSpend({SplitCoin(n, 1)}, 7, nodetest::TokenText("MINT", 7, 2, 0.5)));
          break;
        default:
          txs.push_back(nodetest::OpSpend({SplitCoin(n, 0)}, 1, nodetest::TokenText("TRANSFER", 1, 2, 0.01)));
          break;
      }
    }
    return txs;
  }

 private:
  // A hundredth block pays only the vault.
  UTXO MinerCoin(const MurnNode& n) {
    if (next_miner_coin_ % 100 == 0) ++next_miner_coin_;
    return nodetest::MinerCoinOf(n, next_miner_coin_++);
  }
  UTXO SplitCoin(const MurnNode& n, uint32_t which) {
    const Block b = n.Chain().GetBlock(split_height_);
    return kit::CoinOf(b.transactions.at(1 + which), next_split_[which]++, split_height_);
  }

  uint64_t split_height_;
  uint64_t next_miner_coin_ = 100;
  uint32_t next_split_[2] = {0, 0};
};

// A block on `parent` carrying `txs`, with a real nonce (a switch checks
// the proof of work of every block it connects), offered as a peer's.
Block Offer(MurnNode& n, const Bytes32& parent, std::vector<Transaction> txs, const std::string& tag) {
  kit::BlockPlan plan;
  plan.parent = parent;
  plan.coinbase_value = BLOCK_REWARD_UNITS + 1000 * txs.size();
  plan.txs = std::move(txs);
  plan.miner_script = Key(0).GetP2PKHScript();
  plan.tag = tag;
  const Block b = kit::MakeBlock(n.Chain(), plan);
  const BlockVerdict v = n.Chain().AcceptBlock(b);
  EXPECT_TRUE(v.accepted) << tag << " " << RejectReasonText(v.reason);
  return b;
}

// The scenario to height 60, the split coins at 61, plain blocks to
// `height`, the last `with_pow` of them with a real nonce.
void BuildBase(MurnNode& n, uint64_t height, uint64_t with_pow) {
  nodetest::MineScenarioTo(n, 60);
  kit::BlockPlan split;
  split.txs = OpMaker::SplitTxs(n);
  split.coinbase_value = BLOCK_REWARD_UNITS + 2000;
  split.miner_script = Key(0).GetP2PKHScript();
  nodetest::Mine(n, split);
  while (n.Chain().TipHeight() + with_pow < height) {
    kit::BlockPlan plan;
    plan.miner_script = Key(0).GetP2PKHScript();
    nodetest::Mine(n, plan);
  }
  while (n.Chain().TipHeight() < height) Offer(n, n.Chain().Tip().header.GetHash(), {}, "base");
}

// A node that saw only the active chain of `n`, block by block.
std::string FreshFeed(MurnNode& n, const std::string& dir) {
  kit::CaptureStream out;
  kit::TestNode fresh(dir);
  MurnNode& f = fresh.Start(Seams(&out, 1'000));
  for (uint64_t h = 1; h <= n.Chain().TipHeight(); ++h) {
    const BlockVerdict v = f.Chain().AcceptBlock(n.Chain().GetBlock(h), AcceptOptions{true, false, false});
    EXPECT_TRUE(v.accepted) << h;
    if (!v.accepted) break;
  }
  return State(f);
}

// Extends the active tip by `count` blocks with operations, then grows a
// branch from `depth` blocks below the tip that overtakes it by one block.
void SwitchAt(MurnNode& n, OpMaker& ops, std::mt19937& rng, uint64_t count, uint64_t depth, const std::string& tag) {
  for (uint64_t i = 0; i < count; ++i) {
    Offer(n, n.Chain().Tip().header.GetHash(), ops.Ops(n, rng, n.Chain().TipHeight() - 100), tag + "a");
  }
  const uint64_t fork = n.Chain().TipHeight() - depth;
  Bytes32 parent = *n.Chain().ActiveHashAt(fork);
  for (uint64_t i = 0; i <= depth; ++i) {
    parent = Offer(n, parent, ops.Ops(n, rng, fork), tag + "b" + std::to_string(i)).header.GetHash();
  }
  ASSERT_EQ(n.Chain().Tip().header.GetHash(), parent) << tag;
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHash(), parent) << tag;
}

TEST(SwitchDifferential, RandomDepthsOnALongChainMatchAFreshFeed) {
  kit::ScratchDir tmp("switch-diff");
  kit::CaptureStream out;
  kit::TestNode t(tmp / "a");
  MurnNode& n = t.Start(Seams(&out, 1'000));
  BuildBase(n, 20'000, 150);
  OpMaker ops(61);
  std::mt19937 rng(2026);
  const uint64_t rebuilds = n.Committer().FullRebuilds();
  const uint64_t refed = n.Committer().RefedBlocks();

  const uint64_t depths[] = {100, 1, 1 + rng() % 100, 1 + rng() % 100, 1 + rng() % 100, 1 + rng() % 100};
  int round = 0;
  for (uint64_t depth : depths) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    SwitchAt(n, ops, rng, 1 + rng() % 12, depth, "r" + std::to_string(round++));
  }
  const std::string lines = out.Take();
  EXPECT_EQ(lines.find("rebuilt the unspent set"), std::string::npos) << lines;
  // Every switch restored a ledger copy: none fed from genesis, and only
  // the blocks above each copy were fed again.
  EXPECT_EQ(n.Committer().FullRebuilds(), rebuilds);
  EXPECT_LE(n.Committer().RefedBlocks() - refed, std::size(depths) * 200);
  EXPECT_GT(n.Committer().CheckpointCount(), 0u);
  EXPECT_FALSE(n.PersistFailed());

  EXPECT_EQ(FirstDifference(State(n), FreshFeed(n, tmp / "fresh")), "");
}

TEST(SwitchDifferential, AForkBelowTheUndoWindowTakesTheRebuildToTheSameState) {
  kit::ScratchDir tmp("switch-deep");
  kit::CaptureStream out;
  kit::TestNode t(tmp / "a");
  MurnNode& n = t.Start(Seams(&out, 50));
  BuildBase(n, 300, 120);
  OpMaker ops(61);
  std::mt19937 rng(7);
  const uint64_t rebuilds = n.Committer().FullRebuilds();
  SwitchAt(n, ops, rng, 5, 80, "deep");
  const std::string lines = out.Take();
  EXPECT_NE(lines.find("  [REORG] fork 80 blocks deep, beyond the 50 blocks of undo records: rebuilt the unspent set"
                       "\n"),
            std::string::npos)
      << lines;
  EXPECT_EQ(n.Committer().FullRebuilds(), rebuilds + 1);
  EXPECT_EQ(FirstDifference(State(n), FreshFeed(n, tmp / "fresh")), "");
}

}  // namespace
}  // namespace murn
