/*
 * Drives a node's Start through a test directory: a first start from genesis and a replaying
 * second start, ports already taken, the restored validator paid-through height, the rewards-paid
 * hook, a damaged stored tip and the node info text. Each test makes its own scratch directory.
 * Build makes the node without starting it, so a test can change ports or stored keys before Start
 * reads them.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/compat_socket.h"
#include "kit/node_fixture.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"

namespace murn {
namespace {

TEST(NodeStart, FreshDirectoryCreatesGenesisThenSecondStartReplays) {
  kit::ScratchDir tmp("node-start");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start();
  EXPECT_NE(t.out().find("  Initialized new chain from genesis\n"), std::string::npos) << t.out();
  EXPECT_EQ(t.out().find("[WARN]"), std::string::npos);
  EXPECT_NE(t.out().find("  Vault:      " + std::string(VAULT_ADDRESS) + "\n"), std::string::npos);
  EXPECT_NE(t.out().find("  P2P listening on port " + std::to_string(MurnNodeTestAccess(n).P2PPortOverride()) + "\n"),
            std::string::npos);
  EXPECT_NE(t.out().find("  Explorer: http://localhost:"), std::string::npos);
  // A range over heights 0 to 10 that holds one block means genesis is the only block.
  ASSERT_EQ(n.Chain().GetBlockRange(0, 10).size(), 1u);
  EXPECT_EQ(n.Chain().Tip().header.GetHash(), CreateGenesisBlock().header.GetHash());
  EXPECT_TRUE(n.IsRunning());
  EXPECT_FALSE(n.IsSynced());
  auto tip = n.Stores().ReadChainTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->height, 0u);
  EXPECT_EQ(n.Storage().entries_.size(), 1u);
  // Every pointer and hook the RPC service and the explorer serve from.
  EXPECT_EQ(n.Rpc().staking_, &n.Staking());
  EXPECT_EQ(n.Rpc().tokens_, &n.Tokens());
  EXPECT_EQ(n.Rpc().validators_, &n.Validators());
  EXPECT_EQ(n.Rpc().vault_, &n.Vault());
  EXPECT_TRUE(n.Rpc().relay_tx_ && n.Rpc().peer_count_ && n.Rpc().peer_info_ && n.Rpc().spare_hook_ &&
              n.Rpc().on_rewards_paid_);
  // With no P2P peers the hooks answer a zero count and an empty JSON array.
  EXPECT_EQ(n.Rpc().peer_count_(), 0u);
  EXPECT_EQ(n.Rpc().peer_info_(), "[]");
  EXPECT_EQ(n.Explorer().tokens_, &n.Tokens());
  EXPECT_EQ(n.Explorer().rpc_, &n.Rpc());
  EXPECT_EQ(n.Explorer().validators_, &n.Validators());
  EXPECT_EQ(n.Explorer().tiers_, &n.Tiers());
  EXPECT_EQ(n.Rpc().tiers_, &n.Tiers());
  EXPECT_EQ(n.Rpc().promos_, &n.Promos());
  EXPECT_EQ(n.Rpc().governance_, &n.Governance());
  EXPECT_EQ(n.Governance().validators_, &n.Validators());
  EXPECT_TRUE(n.Governance().promo_executor_);
  EXPECT_EQ(n.Rpc().testnet_snapshot_, &n.Snapshot());

  t.Restart();
  EXPECT_EQ(t.out().find("Initialized new chain"), std::string::npos) << t.out();
  // The restarted chain is still at height 0, so instead of initializing it reports waiting for
  // peer sync.
  EXPECT_NE(t.out().find("  Fresh start \u2014 waiting for peer sync\n"), std::string::npos) << t.out();
  EXPECT_EQ(t.node().Chain().GetBlockRange(0, 10).size(), 1u);
}

TEST(NodeStart, TakenPortsAreReportedAndStartGoesOn) {
  kit::ScratchDir tmp("node-start");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Build();
  // Port 0 lets the system pick a free port, and holding it open until after Start makes the
  // node's P2P bind fail; start must still reach the explorer with genesis in place.
  const int blocker = compat::ListenTcp("0.0.0.0", 0, 1);
  ASSERT_GE(blocker, 0);
  n.SetP2PPort(compat::BoundPort(blocker));
  t.Start();
  compat::CloseSocket(blocker);
  EXPECT_NE(t.out().find("  P2P server: port " + std::to_string(MurnNodeTestAccess(n).P2PPortOverride()) +
                         " unavailable (OK in sandbox)\n"),
            std::string::npos)
      << t.out();
  EXPECT_NE(t.out().find("  Explorer: http://localhost:"), std::string::npos);
  EXPECT_EQ(n.Chain().GetBlockRange(0, 10).size(), 1u);

  // The explorer's failure says why.
  kit::ScratchDir tmp2("node-start");
  kit::TestNode u(tmp2.path());
  MurnNode& m = u.Build();
  const int explorer_blocker = compat::ListenTcp("127.0.0.1", 0, 1);
  ASSERT_GE(explorer_blocker, 0);
  // The explorer port is set on the built node before Start, so its bind meets the held port and
  // the error text names the cause.
  m.Explorer().port_ = compat::BoundPort(explorer_blocker);
  u.Start();
  compat::CloseSocket(explorer_blocker);
  EXPECT_NE(u.out().find("  Explorer: failed to start on port " + std::to_string(m.Explorer().port_) +
                         ": Address already in use\n"),
            std::string::npos)
      << u.out();
}

// The stored mark is read as its leading digits, so "150abc" gives 150. An empty or non-numeric
// value prints nothing and leaves 0, and 99999, above the 200-block tip, is cut to 200.
TEST(NodeStart, RestoresThePaidThroughHeight) {
  const struct {
    const char* stored;
    const char* line;  // nullptr: nothing printed
    uint64_t paid;
  } cases[] = {
      {"150", "  [Validators] Restored paid-through height: 150\n", 150},
      {"150abc", "  [Validators] Restored paid-through height: 150\n", 150},
      {"", nullptr, 0},
      {"abc", nullptr, 0},
      {"99999", "  [Validators] Restored paid-through height: 200\n", 200},  // clamped to the tip
  };
  // The 200-block chain is mined once, and each case starts from a copy of its directory.
  kit::ScratchDir base("node-start");
  {
    kit::TestNode t(base.path());
    nodetest::MineBlocks(t.Start(), 200);
  }
  for (const auto& c : cases) {
    kit::ScratchDir tmp("node-start");
    std::filesystem::copy(base.path(), tmp.path(), std::filesystem::copy_options::recursive |
                                                       std::filesystem::copy_options::overwrite_existing);
    kit::TestNode t(tmp.path());
    {
      MurnNode& n = t.Build();
      // The key is written through a built but unstarted node, so Start finds the case's value.
      n.Stores().index_->Put(std::string(db::kValidatorPaidThroughKey), c.stored);
    }
    MurnNode& n = t.Start();
    if (c.line) {
      EXPECT_NE(t.out().find(c.line), std::string::npos) << c.stored << "\n" << t.out();
    } else {
      EXPECT_EQ(t.out().find("[Validators]"), std::string::npos) << c.stored;
    }
    EXPECT_EQ(n.Validators().GetPaidThroughHeight(), c.paid) << c.stored;
  }
}

TEST(NodeStart, RewardsPaidHookStoresTheRegistryMark) {
  kit::ScratchDir tmp("node-start");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start();
  nodetest::MineBlocks(n, 20);
  n.Validators().MarkRewardsPaid(12);
  // The hook stores the registry's mark of 12, not its argument 5000, and returns true.
  EXPECT_TRUE(n.Rpc().on_rewards_paid_(5000));  // the caller's height is not what is stored
  EXPECT_EQ(n.Stores().index_->Get("validator_paid_through"), "12");
  n.Validators().MarkRewardsPaid(3);  // never lowered
  n.Rpc().on_rewards_paid_(3);
  EXPECT_EQ(n.Stores().index_->Get("validator_paid_through"), "12");
}

// Each case spoils one stored key: a non-numeric height, a missing supply or a tip that is not
// hex. Start must throw the same error. An identical dump of all stores afterwards, with an empty
// chain, shows it wrote nothing first.
TEST(NodeStart, DamagedStoredTipThrowsBeforeAnyWrite) {
  const struct {
    const char* key;
    const char* value;  // nullptr: delete the key
  } cases[] = {{"chain:height", "x"}, {"chain:supply", nullptr}, {"chain:tip", "zz"}};
  for (const auto& c : cases) {
    kit::ScratchDir tmp("node-start");
    kit::TestNode t(tmp.path());
    nodetest::MineBlocks(t.Start(), 3);
    // Destroy ends the started node so a fresh one can be built on the same directory and edited
    // before it starts.
    t.Destroy();
    MurnNode& n = t.Build();
    if (c.value) {
      n.Stores().index_->Put(c.key, c.value);
    } else {
      n.Stores().index_->Delete(c.key);
    }
    const std::string before = nodetest::DumpAll(n);
    kit::ConsoleCapture cap;
    try {
      n.Start();
      FAIL() << c.key;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Stored chain tip is unreadable");
    }
    EXPECT_EQ(nodetest::DumpAll(n), before) << c.key;
    EXPECT_TRUE(n.Chain().Empty());
  }
}

TEST(NodeInfo, FreshMainNetworkNode) {
  kit::ScratchDir tmp("node-info");
  kit::TestNode t(tmp.path(), MainnetConfig());
  MurnNode& n = t.Start();
  EXPECT_EQ(n.GetNodeInfo(),
            "Murn Node v2.5.52\n"
            "Network:    " + MainnetConfig().name + "\n"
            "Height:     0\n"
            "Supply:     0.00000000 / 21,000,000 MURN\n"
            "Phase:      Bootstrap (< 1M MURN mined)\n"
            "Staking:    Inactive (awaiting 50 MURN)\n"
            "Mempool:    0 txs\n"
            "Mining:     Stopped\n");
  // Turning mining on and setting the staking activation supply to 0, which a supply of 0 already
  // meets, flips the Phase, Staking and Mining lines.
  MurnNodeTestAccess(n).SetMining(true);
  n.Chain().SetStakingActivationSupply(0);
  const std::string info = n.GetNodeInfo();
  EXPECT_NE(info.find("Phase:      Standard (staking active)\n"), std::string::npos);
  EXPECT_NE(info.find("Staking:    Active\n"), std::string::npos);
  EXPECT_NE(info.find("Mining:     Active\n"), std::string::npos);
}

TEST(NodeInfo, PeerListWithoutServerIsEmptyArray) {
  kit::ScratchDir tmp("node-info");
  // The node is constructed but never started, so no peer server exists and the list is an empty
  // array.
  MurnNode n(RegtestConfig(), tmp.path());
  EXPECT_EQ(n.GetPeerInfoJSON(), "[]");
}

}  // namespace
}  // namespace murn
