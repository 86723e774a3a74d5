#include <gtest/gtest.h>

#include <filesystem>

#include "core/compat_socket.h"
#include "kit/node_fixture.h"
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
  EXPECT_NE(t.out().find("  P2P listening on port " + std::to_string(n.p2p_port_override_) + "\n"),
            std::string::npos);
  EXPECT_NE(t.out().find("  Explorer: http://localhost:"), std::string::npos);
  ASSERT_EQ(n.chain_.GetBlockRange(0, 10).size(), 1u);
  EXPECT_EQ(n.chain_.Tip().header.GetHash(), CreateGenesisBlock().header.GetHash());
  EXPECT_TRUE(n.running_);
  EXPECT_FALSE(n.synced_);
  auto tip = n.db_.ReadChainTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->height, 0u);
  EXPECT_EQ(n.storage_.entries_.size(), 1u);
  // Every pointer and hook the RPC service and the explorer serve from.
  EXPECT_EQ(n.rpc_.staking_, &n.staking_);
  EXPECT_EQ(n.rpc_.tokens_, &n.tokens_);
  EXPECT_EQ(n.rpc_.validators_, &n.validators_);
  EXPECT_EQ(n.rpc_.vault_, &n.vault_);
  EXPECT_TRUE(n.rpc_.relay_tx_ && n.rpc_.peer_count_ && n.rpc_.peer_info_ && n.rpc_.spare_hook_ &&
              n.rpc_.on_rewards_paid_);
  EXPECT_EQ(n.rpc_.peer_count_(), 0u);
  EXPECT_EQ(n.rpc_.peer_info_(), "[]");
  EXPECT_EQ(n.explorer_.tokens_, &n.tokens_);
  EXPECT_EQ(n.explorer_.rpc_, &n.rpc_);
  EXPECT_EQ(n.explorer_.validators_, &n.validators_);
  EXPECT_EQ(n.explorer_.tiers_, &n.tiers_);
  EXPECT_EQ(n.rpc_.tiers_, &n.tiers_);
  EXPECT_EQ(n.rpc_.promos_, &n.promos_);
  EXPECT_EQ(n.rpc_.governance_, &n.governance_);
  EXPECT_EQ(n.governance_.validators_, &n.validators_);
  EXPECT_TRUE(n.governance_.promo_executor_);
  EXPECT_EQ(n.rpc_.testnet_snapshot_, &n.testnet_snapshot_);

  t.Restart();
  EXPECT_EQ(t.out().find("Initialized new chain"), std::string::npos) << t.out();
  EXPECT_NE(t.out().find("  Fresh start \u2014 waiting for peer sync\n"), std::string::npos) << t.out();
  EXPECT_EQ(t.node().chain_.GetBlockRange(0, 10).size(), 1u);
}

TEST(NodeStart, TakenPortsAreReportedAndStartGoesOn) {
  kit::ScratchDir tmp("node-start");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Build();
  const int blocker = compat::ListenTcp("0.0.0.0", 0, 1);
  ASSERT_GE(blocker, 0);
  n.p2p_port_override_ = compat::BoundPort(blocker);
  t.Start();
  compat::CloseSocket(blocker);
  EXPECT_NE(t.out().find("  P2P server: port " + std::to_string(n.p2p_port_override_) +
                         " unavailable (OK in sandbox)\n"),
            std::string::npos)
      << t.out();
  EXPECT_NE(t.out().find("  Explorer: http://localhost:"), std::string::npos);
  EXPECT_EQ(n.chain_.GetBlockRange(0, 10).size(), 1u);

  // The explorer's failure says why.
  kit::ScratchDir tmp2("node-start");
  kit::TestNode u(tmp2.path());
  MurnNode& m = u.Build();
  const int explorer_blocker = compat::ListenTcp("127.0.0.1", 0, 1);
  ASSERT_GE(explorer_blocker, 0);
  m.explorer_.port_ = compat::BoundPort(explorer_blocker);
  u.Start();
  compat::CloseSocket(explorer_blocker);
  EXPECT_NE(u.out().find("  Explorer: failed to start on port " + std::to_string(m.explorer_.port_) +
                         ": Address already in use\n"),
            std::string::npos)
      << u.out();
}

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
      n.db_.index_->Put(std::string(db::kValidatorPaidThroughKey), c.stored);
    }
    MurnNode& n = t.Start();
    if (c.line) {
      EXPECT_NE(t.out().find(c.line), std::string::npos) << c.stored << "\n" << t.out();
    } else {
      EXPECT_EQ(t.out().find("[Validators]"), std::string::npos) << c.stored;
    }
    EXPECT_EQ(n.validators_.GetPaidThroughHeight(), c.paid) << c.stored;
  }
}

TEST(NodeStart, RewardsPaidHookStoresTheRegistryMark) {
  kit::ScratchDir tmp("node-start");
  kit::TestNode t(tmp.path());
  MurnNode& n = t.Start();
  nodetest::MineBlocks(n, 20);
  n.validators_.MarkRewardsPaid(12);
  EXPECT_TRUE(n.rpc_.on_rewards_paid_(5000));  // the caller's height is not what is stored
  EXPECT_EQ(n.db_.index_->Get("validator_paid_through"), "12");
  n.validators_.MarkRewardsPaid(3);  // never lowered
  n.rpc_.on_rewards_paid_(3);
  EXPECT_EQ(n.db_.index_->Get("validator_paid_through"), "12");
}

TEST(NodeStart, DamagedStoredTipThrowsBeforeAnyWrite) {
  const struct {
    const char* key;
    const char* value;  // nullptr: delete the key
  } cases[] = {{"chain:height", "x"}, {"chain:supply", nullptr}, {"chain:tip", "zz"}};
  for (const auto& c : cases) {
    kit::ScratchDir tmp("node-start");
    kit::TestNode t(tmp.path());
    nodetest::MineBlocks(t.Start(), 3);
    t.Destroy();
    MurnNode& n = t.Build();
    if (c.value) {
      n.db_.index_->Put(c.key, c.value);
    } else {
      n.db_.index_->Delete(c.key);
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
    EXPECT_TRUE(n.chain_.Empty());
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
  n.mining_ = true;
  n.chain_.SetStakingActivationSupply(0);
  const std::string info = n.GetNodeInfo();
  EXPECT_NE(info.find("Phase:      Standard (staking active)\n"), std::string::npos);
  EXPECT_NE(info.find("Staking:    Active\n"), std::string::npos);
  EXPECT_NE(info.find("Mining:     Active\n"), std::string::npos);
}

TEST(NodeInfo, PeerListWithoutServerIsEmptyArray) {
  kit::ScratchDir tmp("node-info");
  MurnNode n(RegtestConfig(), tmp.path());
  EXPECT_EQ(n.GetPeerInfoJSON(), "[]");
}

}  // namespace
}  // namespace murn
