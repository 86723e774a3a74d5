// Branch switches by undo records and by the rebuild from genesis reach
// the state of a chain that only ever saw the winner, both ways across the
// fork, with spends on both branches and ids that repeat across blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainHarness;
using kit::KitNet;

// Grows `n` blocks on `parent`. The first spends the miner coin of
// `shared_height` (below every fork), each later one the previous spend's
// change, and every third carries a ledger-operation text that repeats on
// both branches, so its id sits in several blocks.
std::vector<Block> Grow(ChainHarness& h, Block parent, size_t n, uint64_t shared_height, const std::string& tag) {
  std::vector<Block> out;
  std::optional<UTXO> change;
  for (size_t i = 0; i < n; ++i) {
    BlockPlan s;
    s.parent = parent.header.GetHash();
    s.tag = tag + std::to_string(i);
    const UTXO coin = change ? *change : h.MinerCoin(shared_height);
    const Transaction spend = kit::SignedSpend({kit::SpendInput{coin, change ? kit::TestKey(4) : h.miner}},
                                               {kit::PayTo(kit::TestKey(4), coin.value - 500)});
    s.txs.push_back(spend);
    if (i % 3 == 0) s.txs.push_back(kit::TokenCarrier("repeated op"));
    s.coinbase_value = BLOCK_REWARD_UNITS + 500;
    const Block b = h.Make(s);
    const BlockVerdict v = h.Accept(b);
    EXPECT_TRUE(v.accepted) << tag << i << " " << RejectReasonText(v.reason) << h.err.Peek();
    change = kit::CoinOf(spend, 0, b.height);
    out.push_back(b);
    parent = b;
  }
  return out;
}

// A chain fed only the active blocks of `c`, in order.
std::string FreshState(const Blockchain& c) {
  ChainHarness fresh;
  fresh.InsertGenesis();
  for (uint64_t i = 1; i <= c.TipHeight(); ++i) {
    const BlockVerdict v = fresh.Accept(c.GetBlock(i));
    EXPECT_TRUE(v.accepted) << i << " " << RejectReasonText(v.reason);
  }
  return fresh.chain.StateText(Blockchain::StateParts{false});
}

TEST(SwitchRoads, BothRoadsReachTheWinnersStateBothWays) {
  const struct {
    uint64_t window;
    uint64_t depth;
    bool rebuild;
  } cases[] = {
      {1'000, 1, false}, {1'000, 100, false}, {50, 50, false}, {50, 80, true}, {0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("window " + std::to_string(c.window) + " depth " + std::to_string(c.depth));
    ChainHarness h(KitNet::Regtest, {}, c.window);
    h.InsertGenesis();
    h.MineBlocks(10);
    // The old branch, `depth` blocks above the fork.
    const Block fork = h.chain.GetBlock(h.chain.TipHeight());
    const std::vector<Block> old_branch = Grow(h, fork, c.depth, 3, "a");
    h.out.Take();
    const std::string old_state = h.chain.StateText(Blockchain::StateParts{false});

    const std::vector<Block> new_branch = Grow(h, fork, c.depth + 1, 4, "b");
    ASSERT_EQ(h.chain.TipHeight(), fork.height + c.depth + 1);
    EXPECT_EQ(HashToHex(h.chain.Tip().header.GetHash()), HashToHex(new_branch.back().header.GetHash()));
    const std::string road_line = "  [REORG] fork " + std::to_string(c.depth) + " blocks deep, beyond the " +
                                  std::to_string(std::min(c.window, c.depth)) +
                                  " blocks of undo records: rebuilt the unspent set\n";
    const std::string out = h.out.Take();
    EXPECT_EQ(out.find(road_line) != std::string::npos, c.rebuild) << out;
    EXPECT_NE(out.find("*** [REORG] height=" + std::to_string(fork.height + c.depth + 1)), std::string::npos);
    EXPECT_EQ(h.chain.StateText(Blockchain::StateParts{false}), FreshState(h.chain));
    // The old branch's spend of coin 3 is gone; the repeated id stays.
    EXPECT_FALSE(h.chain.FindTransaction(old_branch.front().transactions[1].GetTxID()));
    EXPECT_TRUE(h.chain.FindTransaction(kit::TokenCarrier("repeated op").GetTxID()));
    EXPECT_LE(h.chain.UndoWindow().blocks, c.window);

    // And back: the old branch outgrows the new one by one block.
    Grow(h, old_branch.back(), 2, 5, "c");
    EXPECT_EQ(h.chain.TipHeight(), fork.height + c.depth + 2);
    EXPECT_EQ(HashToHex(h.chain.GetBlock(fork.height + c.depth).header.GetHash()),
              HashToHex(old_branch.back().header.GetHash()));
    EXPECT_EQ(h.chain.StateText(Blockchain::StateParts{false}), FreshState(h.chain));
    h.out.Take();
    EXPECT_NE(old_state, "");
    EXPECT_EQ(h.err.Peek(), "");
  }
}

// Undo records count what they hold and never outnumber the window.
TEST(SwitchRoads, UndoWindowIsBounded) {
  ChainHarness h(KitNet::Regtest, {}, 5);
  h.InsertGenesis();
  EXPECT_EQ(h.chain.UndoWindow().blocks, 1u);
  h.MineBlocks(12);
  const auto use = h.chain.UndoWindow();
  EXPECT_EQ(use.blocks, 5u);
  EXPECT_GT(use.bytes, 0u);
  // A block spending a coin keeps the spent record, script included.
  const Transaction t = kit::SignedSpend({kit::SpendInput{h.MinerCoin(1), h.miner}},
                                         {kit::PayTo(kit::TestKey(2), 1000)});
  h.Mine({t});
  EXPECT_EQ(h.chain.UndoWindow().blocks, 5u);
  EXPECT_GT(h.chain.UndoWindow().bytes, use.bytes);
}

}  // namespace
}  // namespace murn
