#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kit/node_fixture.h"
#include "kit/chain_harness.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"

namespace murn {
namespace {

// Two threads race blocks onto the tip while readers use the hooks and the
// status; every active block is persisted once, in order.
TEST(NodeConcurrency, CommitsFromTwoThreadsWithHooksInUse) {
  kit::ScratchDir tmp("node-threads");
  kit::TestNode t(tmp.path());
  // Refused siblings write their reject lines from both threads.
  kit::CaptureStream chain_log;
  NodeSeams seams;
  seams.chain_rules = ChainRules::ForNetwork(RegtestConfig());
  seams.chain_rules->err = &chain_log;
  seams.chain_rules->out = &chain_log;
  MurnNode& n = t.Start(std::move(seams));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      (void)n.GetNodeInfo();
      (void)n.Rpc().peer_info_();
      (void)n.Rpc().peer_count_();
      (void)n.Staking().GetStake("M");
      (void)n.Validators().GetPaidThroughHeight();
      n.Rpc().on_rewards_paid_(0);
    }
  });
  std::vector<std::thread> miners;
  {
    for (int m = 0; m < 2; ++m) {
      miners.emplace_back([&, m] {
        for (int i = 0; i < 25; ++i) {
          kit::BlockPlan plan;
          plan.skip_pow = true;
          plan.tag = std::to_string(m) + ":" + std::to_string(i);
          Block b = kit::MakeBlock(n.Chain(), plan);
          n.Chain().AcceptBlock(b, AcceptOptions{true, false, false});
        }
      });
    }
    for (auto& th : miners) th.join();
  }
  stop = true;
  reader.join();

  const uint64_t tip = n.Chain().TipHeight();
  EXPECT_GE(tip, 25u);
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), tip);
  EXPECT_FALSE(n.PersistFailed());
  auto stored = n.Stores().ReadChainTip();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->height, tip);
  EXPECT_EQ(stored->supply, n.Chain().IssuedSupply());
  for (uint64_t h = 0; h <= tip; ++h) {
    EXPECT_EQ(n.Stores().ReadHashAtHeight(h), HashToHex(n.Chain().GetBlock(h).header.GetHash())) << h;
  }
}

// Destroying and rebuilding nodes on one directory, started or not.
TEST(NodeLifecycle, DestroyAndRebuild) {
  kit::ScratchDir tmp("node-life");
  kit::TestNode t(tmp.path());
  for (int i = 0; i < 3; ++i) {
    MurnNode& n = t.Restart();
    nodetest::MineBlocks(n, 2);
    EXPECT_EQ(n.Chain().TipHeight(), static_cast<uint64_t>(2 * (i + 1)));
  }
  t.Destroy();
  t.Build();
  t.Destroy();  // built, never started
}

}  // namespace
}  // namespace murn
