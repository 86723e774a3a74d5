// A started regression-test node with a funded pool key mines through a
// hundredth block with co-miners' shares, then restarts on its directory.
#include <gtest/gtest.h>

#include "chain/difficulty.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "net/node_server_test_access.h"
#include "node/comine_pool.h"
#include "node/comine_pool_test_access.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"

namespace murn {
namespace {

// Mines to height 98 with the kit. Two real mining attempts then feed co-miner shares through the
// wait hook: block 99 stages tallies, and block 100 pays out the pool key's balance and resets the
// pool. Block 101 starts a new window, and a restart must reload it from the store.
TEST(CominePoolEndToEnd, HundredthBlockPaysTheVaultAndThePoolThenARestartReloads) {
  kit::ScratchDir tmp("comine-e2e");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start();
  const RealKeyPair pool = kit::TestKey(50, false);
  const Bytes pool_script = pool.GetP2PKHScript();
  const Bytes a = kit::TestKey(1, false).GetP2PKHScript();
  const Bytes b = kit::TestKey(2, false).GetP2PKHScript();
  n.CoMining().SetPoolKey(pool);
  n.SetMinerKey(kit::TestKey(10, false));
  const Bytes own = MurnNodeTestAccess(n).MinerKey().GetP2PKHScript();
  n.SetFixedBits(REGTEST_FIXED_BITS);
  MurnNodeTestAccess(n).SetMining(true);
  MurnNodeTestAccess(n).SetSynced(true);

  // Blocks 1-5 pay the pool key; the rest up to 98 the kit miner.
  while (n.Chain().TipHeight() < 98) {
    kit::BlockPlan plan;
    if (n.Chain().TipHeight() < 5) plan.miner_script = pool_script;
    nodetest::Mine(n, plan);
  }

  // Peers' shares arrive while the node waits after announcing its block.
  std::vector<std::pair<Bytes, int>> shares;
  // Each share reuses the found block's height and previous hash and takes a nonce after the found
  // nonce, so none repeats the block's own. It carries the hash computed for that nonce, so it
  // verifies; the peer string is only an id.
  MurnNodeTestAccess(n).SetComineWait([&](const Block& found) {
    uint32_t nonce = found.header.nonce;
    for (const auto& [script, count] : shares) {
      for (int i = 0; i < count; ++i) {
        ++nonce;
        net::NodeServerTestAccess(*n.PeerServer())
            .Hooks()
            .on_comine(found.height, found.header.prev_hash, nonce, nodetest::ShareHash(found, nonce), script,
                       "127.0.0.1:1");
      }
    }
  });

  // Block 99: two shares for A and one for B. The node's own miner script gets one tally for the
  // block it found, as the counts below check.
  shares = {{a, 2}, {b, 1}};
  {
    kit::ConsoleCapture cap;
    ASSERT_TRUE(n.MiningAttempt());
  }
  ASSERT_EQ(n.Chain().TipHeight(), 99u);
  // Only block 99 was staged with shares, so the window starts there and the units are that one
  // block's pool amount.
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).PoolUnits(), 38'051'750u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).WindowStart(), 99u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).Tallies().at(BytesToHex(a)).count, 2u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).Tallies().at(BytesToHex(own)).count, 1u);

  // Block 100 also carries a pooled spend of one of the pool's own coins,
  // which the payout must leave alone.
  const Transaction b1_coinbase = n.Chain().GetBlock(1).transactions[0];
  // The assert guards that the chosen coin belongs to the pool script, so the pooled spend below
  // takes it out of the pool's balance.
  const UTXO spent = kit::CoinOf(b1_coinbase, 1, 1);
  ASSERT_EQ(spent.script_pubkey, pool_script);
  const uint64_t fee = 5'000;
  const Transaction spend = kit::SignedSpend({{spent, pool}}, {kit::PayTo(kit::TestKey(3, false), spent.value - fee)});
  ASSERT_EQ(n.TxPool().Add(spend, fee, 100, n.Chain()), Mempool::Accepted);
  // The payout can only spend the pool coins the pooled spend leaves, so the split base is the
  // balance less that coin.
  uint64_t pool_coins = n.Chain().GetBalance(pool_script) - spent.value;

  // A's third share makes six tallies: A 3, own 2 (one per found block), B 1.
  shares = {{a, 1}};
  std::string out;
  {
    kit::ConsoleCapture cap;
    ASSERT_TRUE(n.MiningAttempt());
    out = cap.Out();
  }
  ASSERT_EQ(n.Chain().TipHeight(), 100u) << out;
  EXPECT_NE(out.find("  [Vault+Pool] Block 100 \u2014 vault block + pool payout tx\n"), std::string::npos) << out;
  const Block b100 = n.Chain().GetBlock(100);
  // The coinbase sends the whole reward plus the spend's fee to the vault in one output. The
  // pool's coins leave in a separate payout transaction placed after the pooled spend.
  ASSERT_EQ(b100.transactions[0].outputs.size(), 1u);
  EXPECT_EQ(b100.transactions[0].outputs[0], (TxOutput{BLOCK_REWARD_UNITS + fee, AddressToScript(VAULT_ADDRESS)}));
  ASSERT_EQ(b100.transactions.size(), 3u);
  EXPECT_EQ(b100.transactions[1].GetTxID(), spend.GetTxID());
  // The payout: A 3, own 2, B 1 of six, the remainder to the first.
  const Transaction& payout = b100.transactions[2];
  ASSERT_EQ(payout.outputs.size(), 3u);
  EXPECT_EQ(payout.outputs[0].script_pubkey, a);
  // Each output is the floor of pool_coins times count over six, and A, first by count, takes what
  // flooring leaves. With 100 units, own gets 33, B 16 and A 51.
  EXPECT_EQ(payout.outputs[1], (TxOutput{pool_coins * 2 / 6, own}));
  EXPECT_EQ(payout.outputs[2], (TxOutput{pool_coins / 6, b}));
  EXPECT_EQ(payout.outputs[0].value, pool_coins - pool_coins * 2 / 6 - pool_coins / 6);
  // The payout empties the pool script and resets the pool, and the stored state text shows zero
  // units and window zero.
  EXPECT_EQ(n.Chain().GetBalance(pool_script), 0u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).PoolUnits(), 0u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).WindowStart(), 0u);
  EXPECT_TRUE(CominePoolTestAccess(n.CoMining()).Tallies().empty());
  EXPECT_EQ(n.Stores().index_->Get(std::string(db::kCominePoolStateKey)), "pool_units=0\nwindow_start=0\n");

  // Block 101 has no shares, so the own tally alone opens the new window.
  shares.clear();
  {
    kit::ConsoleCapture cap;
    ASSERT_TRUE(n.MiningAttempt());
  }
  ASSERT_EQ(n.Chain().TipHeight(), 101u);
  const Bytes32 tip = n.Chain().Tip().header.GetHash();

  // The restart reopens the same directory, so the logged units, the single tally and the window
  // start come from the state saved after block 101.
  MurnNode& r = t.Restart();
  EXPECT_EQ(r.Chain().TipHeight(), 101u);
  EXPECT_EQ(r.Chain().Tip().header.GetHash(), tip);
  EXPECT_NE(t.out().find("  [Pool] Loaded co-miner pool state: 38051750 units accumulated, 1 miners tallied\n"),
            std::string::npos)
      << t.out();
  EXPECT_EQ(CominePoolTestAccess(r.CoMining()).WindowStart(), 101u);
  EXPECT_EQ(CominePoolTestAccess(r.CoMining()).Tallies().at(BytesToHex(own)).script, own);
}

// Start wires the RPC pool info to the node's JSON and the peer server hooks into the co-mining
// pool. A solution and a share from one peer both land in the pending list in arrival order, with
// the peer id kept.
TEST(CominePoolWiring, StartInstallsThePoolAndQueueHooks) {
  kit::ScratchDir tmp("comine-wiring");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start();
  EXPECT_EQ(n.Rpc().pool_info_(), n.GetPoolInfoJSON());
  const Bytes script = kit::TestKey(1, false).GetP2PKHScript();
  net::NodeServerTestAccess(*n.PeerServer()).Hooks().on_solution(1, Bytes32{}, 5, script, "127.0.0.1:2");
  net::NodeServerTestAccess(*n.PeerServer()).Hooks().on_comine(1, Bytes32{}, 6, Bytes32{}, script, "127.0.0.1:2");
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).Pending().size(), 2u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).Pending()[1].peer_id, "127.0.0.1:2");

  TokenOpData op;
  op.op = "MINT";
  op.token = "WBTC";
  op.from = "Missuer";
  op.to = "Mrecipient";
  op.amount = 1.5;
  {
    kit::ConsoleCapture cap;
    n.Rpc().queue_token_op_(op);
    EXPECT_EQ(cap.Out(), "  [TOKEN] Queuing op: MINT WBTC amount=1.5 to=Mrecipient\n");
  }
  // A memo with a pipe is refused by a throw before anything is printed or queued, so the snapshot
  // keeps only the first op.
  op.memo = "a|b";
  {
    kit::ConsoleCapture cap;
    EXPECT_THROW(n.Rpc().queue_token_op_(op), std::invalid_argument);
    EXPECT_EQ(cap.Out(), "");
  }
  EXPECT_EQ(n.TokenOpSnapshot().size(), 1u);
}

}  // namespace
}  // namespace murn
