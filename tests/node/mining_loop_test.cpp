// The mining loop on a started regression-test node, with the wait for
// shares replaced by a hook, and the attempt's steps run one by one.
#include <gtest/gtest.h>

#include <sstream>
#include <string_view>
#include <thread>

#include "chain/chain_test_access.h"
#include "chain/difficulty.h"
#include "core/address.h"
#include "core/hex.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "net/node_server_test_access.h"
#include "node/block_assembly.h"
#include "node/comine_pool.h"
#include "node/comine_pool_test_access.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"

namespace murn {
namespace {

// Splits text on newlines; a trailing newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream s(text);
  for (std::string line; std::getline(s, line);) out.push_back(line);
  return out;
}

// `text` starts with one or more digits, then `then`; the rest follows.
bool Digits(std::string_view& text, std::string_view then, size_t exact = 0) {
  // Counts leading ASCII digits; for "12 mined | ", n is 2. At least one digit is required, and
  // exactly exact when exact is nonzero.
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0 || (exact && n != exact) || text.substr(n, then.size()) != then) return false;
  text.remove_prefix(n + then.size());
  return true;
}

// "  Block N mined | N.NNNms | supply=N.NN MURN" with an optional " [Tier N]".
bool IsBlockLine(std::string_view l) {
  // Consumes the line part by part: "12" then " mined | ", "3" then ".", exactly three digits then
  // "ms | supply=", "19" then ".", and exactly two digits then " MURN".
  constexpr std::string_view kHead = "  Block ";
  if (l.substr(0, kHead.size()) != kHead) return false;
  l.remove_prefix(kHead.size());
  if (!Digits(l, " mined | ") || !Digits(l, ".") || !Digits(l, "ms | supply=", 3) || !Digits(l, ".") ||
      !Digits(l, " MURN", 2)) {
    return false;
  }
  // With no tier, the line must end right after " MURN".
  if (l.empty()) return true;
  constexpr std::string_view kTier = " [Tier ";
  if (l.substr(0, kTier.size()) != kTier) return false;
  l.remove_prefix(kTier.size());
  // The tier needs at least one digit and nothing after the closing bracket.
  return Digits(l, "]") && l.empty();
}

// Counts lines that begin with "  Block " and fails the test for any of them that does not have
// the full shape.
size_t BlockLines(const std::string& out) {
  size_t n = 0;
  for (const auto& l : Lines(out)) {
    if (l.find("  Block ") == 0) {
      EXPECT_TRUE(IsBlockLine(l)) << l;
      ++n;
    }
  }
  return n;
}

TEST(BlockLine, Shape) {
  EXPECT_TRUE(IsBlockLine("  Block 12 mined | 3.000ms | supply=19.03 MURN"));
  EXPECT_TRUE(IsBlockLine("  Block 12 mined | 30.125ms | supply=0.00 MURN [Tier 2]"));
  // Two decimals on the time fail, since exactly three are required.
  EXPECT_FALSE(IsBlockLine("  Block 12 mined | 3.00ms | supply=19.03 MURN"));
  // Three decimals on the supply fail, since exactly two are required.
  EXPECT_FALSE(IsBlockLine("  Block 12 mined | 3.000ms | supply=19.030 MURN"));
  EXPECT_FALSE(IsBlockLine("  Block 12 mined | 3.000ms | supply=19.03 MURN [Tier ]"));
  EXPECT_FALSE(IsBlockLine("  Block 12 mined | 3.000ms | supply=19.03 MURN x"));
}

// Starts a regtest node with fixed bits and the mining and synced flags set. The comine wait does
// nothing, so an attempt runs without peers.
class MiningTest : public ::testing::Test {
 protected:
  MurnNode& StartNode(NetworkConfig config = RegtestConfig()) {
    // Each call replaces node_, so the previous node is destroyed first.
    node_ = std::make_unique<kit::TestNode>(tmp_.path(), config);
    MurnNode& n = node_->Start();
    n.SetMinerKey(kit::TestKey(10, false));
    n.SetFixedBits(REGTEST_FIXED_BITS);
    MurnNodeTestAccess(n).SetMining(true);
    MurnNodeTestAccess(n).SetSynced(true);
    MurnNodeTestAccess(n).SetComineWait([](const Block&) {});
    return n;
  }
  // A hook that runs `at(call)` on each wait, counting from 1.
  void OnWait(MurnNode& n, std::function<void(int, const Block&)> at) {
    // waits_ belongs to the fixture and counts across every attempt in the test, starting at 1.
    MurnNodeTestAccess(n).SetComineWait([this, at = std::move(at)](const Block& b) { at(++waits_, b); });
  }

  kit::ScratchDir tmp_{"mining"};
  std::unique_ptr<kit::TestNode> node_;
  int waits_ = 0;
};

TEST_F(MiningTest, LoopMinesSweepsTheMempoolAndSavesThePool) {
  MurnNode& n = StartNode();
  nodetest::MineBlocks(n, 2);  // a coin for the mempool transaction
  const Block b1 = n.Chain().GetBlock(1);
  // Spends coinbase output 1 of block 1 and leaves a fee of 5'000.
  const Transaction spend = kit::SignedSpend({{kit::CoinOf(b1.transactions[0], 1, 1), kit::TestKey(0, false)}},
                                             {kit::PayTo(kit::TestKey(3, false), b1.transactions[0].outputs[1].value - 5'000)});
  ASSERT_EQ(n.TxPool().Add(spend, 5'000, 3, n.Chain()), Mempool::Accepted);
  // Attempts one to three each mine a block; mining is cleared during the fourth wait, so that
  // attempt adds none, giving tip 2 + 3.
  OnWait(n, [&](int call, const Block&) {
    if (call == 4) MurnNodeTestAccess(n).SetMining(false);
  });
  kit::ConsoleCapture cap;
  n.MiningLoop();
  EXPECT_EQ(BlockLines(cap.Out()), 3u) << cap.Out();
  EXPECT_EQ(n.Chain().TipHeight(), 5u);
  EXPECT_EQ(n.TxPool().entries_.size(), 0u);
  // The first mined block carried the spend and paid its fee to the vault.
  const Block b3 = n.Chain().GetBlock(3);
  ASSERT_EQ(b3.transactions.size(), 2u);
  EXPECT_EQ(b3.transactions[1].GetTxID(), spend.GetTxID());
  // The vault output carries the spend's fee plus the block's pool share.
  EXPECT_EQ(b3.transactions[0].outputs.at(2).value, 5'000 + 38'051'750u);
  EXPECT_EQ(b3.transactions[0].outputs.at(1).script_pubkey, AddressToScript(POOL_ADDRESS));
  const std::string own = BytesToHex(MurnNodeTestAccess(n).MinerKey().GetP2PKHScript());
  // The saved pool state holds three blocks' pool units, window_start 3, and a tally of 3 for the
  // node's own script.
  EXPECT_EQ(n.Stores().index_->Get(std::string(db::kCominePoolStateKey)),
            "pool_units=" + std::to_string(3 * 38'051'750) + "\nwindow_start=3\nt:" + own + ":3\n");
  EXPECT_EQ(cap.Err(), "");
}

TEST_F(MiningTest, CompetingBlockDuringTheWaitEndsTheAttemptSilently) {
  MurnNode& n = StartNode();
  OnWait(n, [&](int call, const Block&) {
    // A block mined during the first wait moves the tip, so that attempt ends with no output and
    // records no tally.
    if (call == 1) nodetest::Mine(n);
    if (call == 2) MurnNodeTestAccess(n).SetMining(false);
  });
  kit::ConsoleCapture cap;
  n.MiningLoop();
  EXPECT_EQ(cap.Out(), "");
  EXPECT_EQ(cap.Err(), "");
  EXPECT_EQ(n.Chain().TipHeight(), 1u);
  EXPECT_TRUE(CominePoolTestAccess(n.CoMining()).Tallies().empty());
}

TEST_F(MiningTest, ExceptionIsReportedAndTheLoopGoesOn) {
  MurnNode& n = StartNode();
  OnWait(n, [&](int call, const Block&) {
    // The exception ends the first attempt; the second mines block 1 and the third wait stops the
    // loop.
    if (call == 1) throw std::runtime_error("boom");
    if (call == 3) MurnNodeTestAccess(n).SetMining(false);
  });
  kit::ConsoleCapture cap;
  n.MiningLoop();
  EXPECT_EQ(cap.Err(), "  [Mining error] EXCEPTION: boom\n");
  EXPECT_EQ(BlockLines(cap.Out()), 1u);
  EXPECT_EQ(n.Chain().TipHeight(), 1u);
}

TEST_F(MiningTest, LoopEndsOnClearedFlagsOrFailedPersistence) {
  MurnNode& n = StartNode();
  // Every call to MiningLoop below must return before any attempt reaches the wait.
  OnWait(n, [&](int, const Block&) { ADD_FAILURE() << "no attempt expected"; });
  // A persistence failure alone makes the loop return at once.
  MurnNodeTestAccess(n).SetPersistFailed(true);
  n.MiningLoop();
  MurnNodeTestAccess(n).SetPersistFailed(false);
  MurnNodeTestAccess(n).SetRunning(false);
  n.MiningLoop();
  MurnNodeTestAccess(n).SetRunning(true);
  // While waiting for the initial download, clearing mining_ ends it too.
  MurnNodeTestAccess(n).SetSynced(false);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MurnNodeTestAccess(n).SetMining(false);
  });
  n.MiningLoop();
  stopper.join();
  EXPECT_EQ(n.Chain().TipHeight(), 0u);
}

TEST_F(MiningTest, WatcherEndsASearchThatCannotSucceed) {
  MurnNode& n = StartNode();
  // The attempt thread keeps searching until the watcher sees mining cleared.
  n.SetFixedBits(0x03000001);  // a target of 1: no nonce will do
  std::atomic<bool> returned{false};
  bool more = true;
  std::thread attempt([&] {
    more = n.MiningAttempt();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(returned);
  MurnNodeTestAccess(n).SetMining(false);
  attempt.join();
  // The attempt reports false, so the loop would not go on.
  EXPECT_FALSE(more);
  EXPECT_EQ(n.Chain().TipHeight(), 0u);
}

TEST_F(MiningTest, WrongBitsAreRejectedAndLeaveThePoolAlone) {
  // The testnet chain refuses a block built with the regtest fixed bits; the attempt still returns
  // true.
  MurnNode& n = StartNode(TestnetConfig());
  kit::ConsoleCapture cap;
  EXPECT_TRUE(n.MiningAttempt());
  EXPECT_NE(cap.Err().find("  [Mining] Block 1 rejected by chain\n"), std::string::npos) << cap.Err();
  EXPECT_EQ(BlockLines(cap.Out()), 0u);
  // A refused block leaves the pool units, tallies and window start untouched.
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).PoolUnits(), 0u);
  EXPECT_TRUE(CominePoolTestAccess(n.CoMining()).Tallies().empty());
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).WindowStart(), 0u);
}

// A pool that holds what blocks refuse (here put in past admission) costs
// one refused block: the loop then drops the offender and mines every
// attempt again.
TEST_F(MiningTest, PoisonedPoolHealsAfterOneRefusedBlock) {
  MurnNode& n = StartNode();
  nodetest::MineBlocks(n, 2);
  const Block b1 = n.Chain().GetBlock(1);
  const UTXO coin = kit::CoinOf(b1.transactions[0], 1, 1);
  // A bad signature and the highest fee rate: first in every template.
  Transaction poison =
      kit::SignedSpend({{coin, kit::TestKey(0, false)}}, {kit::PayTo(kit::TestKey(3, false), coin.value - 100'000)});
  kit::SpoilScriptSig(poison, 0, kit::ScriptSigFault::FlippedSignature, {coin, kit::TestKey(0, false)});
  // Normal admission refuses the bad signature, so the poison is put in unchecked with a 100'000
  // fee.
  ASSERT_EQ(n.TxPool().Add(poison, 0, 2, n.Chain()), Mempool::Invalid);
  ASSERT_EQ(n.TxPool().InsertUnchecked(poison, 100'000, 2), Mempool::Accepted);
  const Block b2 = n.Chain().GetBlock(2);
  const UTXO honest_coin = kit::CoinOf(b2.transactions[0], 1, 2);
  const Transaction honest = kit::SignedSpend({{honest_coin, kit::TestKey(0, false)}},
                                              {kit::PayTo(kit::TestKey(3, false), honest_coin.value - 5'000)});
  ASSERT_EQ(n.TxPool().Add(honest, 0, 2, n.Chain()), Mempool::Accepted);

  // Attempt 1 mines block 3 and is refused, attempts 2 to 5 mine blocks, and the sixth wait clears
  // mining, giving kAttempts - 2 blocks.
  constexpr int kAttempts = 6;
  OnWait(n, [&](int call, const Block&) {
    if (call == kAttempts) MurnNodeTestAccess(n).SetMining(false);
  });
  kit::ConsoleCapture cap;
  n.MiningLoop();
  // One reject line from the chain, one from mining, then the drop of the refused transaction, in
  // that order.
  EXPECT_EQ(cap.Err(),
            "  [AddBlock reject h=3] tx_validate_failed idx=1\n"
            "  [Mining] Block 3 rejected by chain\n"
            "  [Mining] Dropped 1 pooled transaction(s) the chain refuses\n")
      << cap.Err();
  // Every attempt after the refused one gave a block; the honest spend
  // went into the first of them.
  EXPECT_EQ(BlockLines(cap.Out()), static_cast<size_t>(kAttempts - 2));
  EXPECT_EQ(n.Chain().TipHeight(), 2u + kAttempts - 2);
  EXPECT_FALSE(n.TxPool().Has(HashToHex(poison.GetTxID())));
  EXPECT_TRUE(n.TxPool().entries_.empty());
  ASSERT_EQ(n.Chain().GetBlock(3).transactions.size(), 2u);
  EXPECT_EQ(n.Chain().GetBlock(3).transactions[1].GetTxID(), honest.GetTxID());
}

TEST_F(MiningTest, SideAcceptanceIsStaleAndAppliesNothing) {
  MurnNode& n = StartNode();
  TokenOpData op;
  op.op = "RAW_OPRETURN";
  op.memo = "hello";
  n.QueueTokenOp(op);
  const MiningResult r = MineOnly(n.Chain(), n.TxPool(), MurnNodeTestAccess(n).MinerKey(),
                                  MurnNodeTestAccess(n).FixedBits(), nullptr, n.TokenOpSnapshot(), {});
  ASSERT_TRUE(r.found);
  // The mined block is prepared before a peer's block reaches the same height.
  MurnNode::MinedBlock mined = n.PrepareMinedBlock(r.block, {kit::TestKey(1, false).GetP2PKHScript()});
  nodetest::Mine(n);  // a peer's block at the same height comes first
  kit::ConsoleCapture cap;
  // The handover finds the tip moved and returns kStale. The block is kept as known but not
  // applied, the queued token op stays, and no pool state is saved.
  EXPECT_EQ(n.HandOverMinedBlock(mined.block, mined.stage, r.token_ops_carried, r.elapsed_ms),
            MurnNode::HandOver::kStale);
  EXPECT_EQ(cap.Out(), "  [Mining] Block 1 stale \u2014 peer already mined this height\n");
  EXPECT_NE(n.Chain().Tip().header.GetHash(), mined.block.header.GetHash());
  EXPECT_TRUE(n.Chain().IsKnownBlock(mined.block.header.GetHash()));
  EXPECT_EQ(n.TokenOpSnapshot().size(), 1u);
  EXPECT_EQ(CominePoolTestAccess(n.CoMining()).PoolUnits(), 0u);
  EXPECT_TRUE(CominePoolTestAccess(n.CoMining()).Tallies().empty());
  EXPECT_FALSE(n.Stores().index_->Get(std::string(db::kCominePoolStateKey)));
}

TEST_F(MiningTest, AcceptedHandOverTrimsOnlyWhatWasCarried) {
  MurnNode& n = StartNode();
  TokenOpData op;
  op.op = "RAW_OPRETURN";
  for (const char* memo : {"a", "b", "c"}) {
    op.memo = memo;
    n.QueueTokenOp(op);
  }
  const MiningResult r = MineOnly(n.Chain(), n.TxPool(), MurnNodeTestAccess(n).MinerKey(),
                                  MurnNodeTestAccess(n).FixedBits(), nullptr, n.TokenOpSnapshot(), {});
  ASSERT_TRUE(r.found);
  // The three ops queued before MineOnly went into the block.
  ASSERT_EQ(r.token_ops_carried, 3u);
  for (const char* memo : {"d", "e"}) {  // queued while the attempt ran
    op.memo = memo;
    n.QueueTokenOp(op);
  }
  MurnNode::MinedBlock mined = n.PrepareMinedBlock(r.block, {});
  // PrepareMinedBlock rebuilds the coinbase, so the block is searched again before the handover.
  ASSERT_TRUE(n.SearchMinedBlock(mined.block));
  kit::ConsoleCapture cap;
  EXPECT_EQ(n.HandOverMinedBlock(mined.block, mined.stage, r.token_ops_carried, r.elapsed_ms),
            MurnNode::HandOver::kAccepted);
  EXPECT_EQ(BlockLines(cap.Out()), 1u);
  // Acceptance removes only the three carried ops, so d and e remain in their queue order.
  const auto left = n.TokenOpSnapshot();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].memo, "d");
  EXPECT_EQ(n.Chain().GetBlock(1).transactions.size(), 4u);  // coinbase and three carriers
}

TEST_F(MiningTest, RebuildSearchStopsWithTheFlagsOrTheTip) {
  MurnNode& n = StartNode();
  const MiningResult r = MineOnly(n.Chain(), n.TxPool(), MurnNodeTestAccess(n).MinerKey(),
                                  MurnNodeTestAccess(n).FixedBits(), nullptr, {}, {});
  ASSERT_TRUE(r.found);
  MurnNode::MinedBlock mined = n.PrepareMinedBlock(r.block, {});
  Block b = mined.block;
  ASSERT_TRUE(n.SearchMinedBlock(b));
  // The rebuilt block meets its target again.
  EXPECT_TRUE(Blockchain::VerifyBlockPoW(b));
  MurnNodeTestAccess(n).SetMining(false);
  b = mined.block;
  // With mining cleared, the search gives up.
  EXPECT_FALSE(n.SearchMinedBlock(b));
  MurnNodeTestAccess(n).SetMining(true);
  nodetest::Mine(n);
  b = mined.block;
  // Once another block has moved the tip, the search of the older block gives up too.
  EXPECT_FALSE(n.SearchMinedBlock(b));
}

// A found block for `height` whose coinbase the rebuild replaces.
Block FoundAt(uint64_t height) {
  Block b;
  b.height = height;
  b.header.bits = REGTEST_FIXED_BITS;
  b.transactions.push_back(Transaction::CreateProportionalCoinbase({{Bytes{0x51}, 1}}, "template"));
  return b;
}

TEST_F(MiningTest, RewardFollowsRunningPromotionsAndThePoolKey) {
  MurnNode& n = StartNode();
  const uint64_t h = 201;
  const struct {
    uint64_t start, end;
    uint64_t reward;
  } cases[] = {{h, h + 10, 285'388'126}, {h - 10, h, BLOCK_REWARD_UNITS}, {h + 1, h + 10, BLOCK_REWARD_UNITS}};
  for (const auto& c : cases) {
    {
      std::lock_guard lock(n.Promos().mutex_);
      n.Promos().promos_.clear();
      PromoPeriod p;
      p.start_height = c.start;
      p.end_height = c.end;
      p.multiplier = 1.5;
      n.Promos().promos_.push_back(p);
    }
    const auto mined = n.PrepareMinedBlock(FoundAt(h), {});
    uint64_t total = 0;
    for (const auto& o : mined.block.transactions[0].outputs) total += o.value;
    EXPECT_EQ(total, c.reward) << c.start << ".." << c.end;
    // The pool stage accrues 20 percent of the reward.
    EXPECT_EQ(mined.stage.pool_units, c.reward * 20 / 100);
    // Without a pool key the pool's share goes to the built-in address.
    EXPECT_EQ(mined.block.transactions[0].outputs[1].script_pubkey, AddressToScript(POOL_ADDRESS));
  }
  // With a pool key set, output 1 pays that key's script instead of the built-in address.
  n.CoMining().SetPoolKey(kit::TestKey(50, false));
  const auto mined = n.PrepareMinedBlock(FoundAt(h), {});
  EXPECT_EQ(mined.block.transactions[0].outputs[1].script_pubkey, kit::TestKey(50, false).GetP2PKHScript());
  // The merkle root is recomputed over the rebuilt transactions.
  EXPECT_EQ(mined.block.header.merkle_root, ComputeMerkleRoot(mined.block.transactions));
}

TEST_F(MiningTest, HundredthBlockWithNothingToPayStillResets) {
  MurnNode& n = StartNode();
  // Tally one script so that the hundredth block has a reset to apply.
  n.CoMining().SetPoolKey(kit::TestKey(50, false));  // its script holds no coins
  n.CoMining().RecordComineTally(kit::TestKey(1, false).GetP2PKHScript());
  kit::ConsoleCapture cap;
  // Height 300 is a hundredth height: the whole reward goes to one vault output with no payout
  // transaction, and the stage still resets.
  const auto mined = n.PrepareMinedBlock(FoundAt(300), {kit::TestKey(2, false).GetP2PKHScript()});
  EXPECT_EQ(cap.Out(), "  [Vault+Pool] Block 300 \u2014 vault block + pool payout tx\n");
  ASSERT_EQ(mined.block.transactions.size(), 1u);
  ASSERT_EQ(mined.block.transactions[0].outputs.size(), 1u);
  EXPECT_EQ(mined.block.transactions[0].outputs[0],
            (TxOutput{BLOCK_REWARD_UNITS, AddressToScript(VAULT_ADDRESS)}));
  EXPECT_TRUE(mined.stage.reset);
  n.CoMining().ApplyPoolStage(mined.stage);
  EXPECT_TRUE(CominePoolTestAccess(n.CoMining()).Tallies().empty());

  // In the emission reserve a hundredth block neither pays nor resets.
  ChainTestAccess(n.Chain()).SetIssuedSupply(EMISSION_RESERVE_SUPPLY + 1);
  kit::ConsoleCapture cap2;
  const auto reserve = n.PrepareMinedBlock(FoundAt(400), {});
  EXPECT_EQ(cap2.Out(), "  [Reserve] Emission cap reached \u2014 reward to staking reserve\n");
  EXPECT_FALSE(reserve.stage.reset);
  EXPECT_EQ(reserve.stage.pool_units, 0u);
  // The issued supply is set back to zero after the reserve case.
  ChainTestAccess(n.Chain()).SetIssuedSupply(0);
}

// The loop, the peer callbacks and the pool's JSON on their own threads;
// run under ThreadSanitizer to check the locking.
TEST_F(MiningTest, LoopCallbacksAndPoolJsonAcrossThreads) {
  MurnNode& n = StartNode();
  std::atomic<bool> done{false};
  OnWait(n, [&](int call, const Block&) {
    // The sixth wait clears mining, so five blocks are mined while the other threads run.
    if (call == 6) MurnNodeTestAccess(n).SetMining(false);
  });
  std::thread miner([&] {
    kit::ConsoleCapture cap;
    n.MiningLoop();
  });
  std::thread peers([&] {
    const Bytes script = kit::TestKey(1, false).GetP2PKHScript();
    const net::NodeServer::Hooks& hooks = net::NodeServerTestAccess(*n.PeerServer()).Hooks();
    for (uint32_t i = 0; !done; ++i) {
      const uint64_t h = n.Chain().TipHeight() + 1;
      // Comine and solution hooks are sent from 40 rotating peer addresses, each for the next
      // height.
      hooks.on_comine(h, Bytes32{}, i, Bytes32{}, script, "127.0.0.1:" + std::to_string(i % 40));
      hooks.on_solution(h, Bytes32{}, i + 1'000'000, script, "127.0.0.1:9");
    }
  });
  std::thread rpc([&] {
    while (!done) EXPECT_EQ(n.Rpc().pool_info_().rfind("{\"pool_balance_murn\":", 0), 0u);
  });
  miner.join();
  // done is set only after the miner joins, so the peer and RPC threads run for the whole loop.
  done = true;
  peers.join();
  rpc.join();
  EXPECT_EQ(n.Chain().TipHeight(), 5u);
}

}  // namespace
}  // namespace murn
