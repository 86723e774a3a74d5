// Blocks a peer cannot poison: a tampered copy of an honest block, sent
// first, leaves the honest block acceptable from another peer; blocks on a
// null parent are neither registered nor relayed.
#include "chain/chain_test_access.h"
#include "chain/difficulty.h"
#include "kit/block_maker.h"
#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

// A node and a source chain in step with it.
class TamperedCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    src_.InsertGenesis();
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(node_.h.Accept(src_.Mine()).accepted);
  }
  uint32_t Violations(const std::string& ip) { return node_.server->ViolationCount(ip); }

  kit::ChainHarness src_;
  TestPeer node_;
};

TEST_F(TamperedCopy, HonestBlockAndChildStillConnectFromAnotherPeer) {
  struct Row {
    const char* what;
    kit::BodyTamper how;
    bool near_supply_cap = false;
  };
  const Row rows[] = {
      {"transactions emptied", kit::BodyTamper::Emptied},
      {"second coinbase input", kit::BodyTamper::CoinbaseWithSecondInput},
      {"coinbase above ten subsidies", kit::BodyTamper::CoinbaseAboveTenSubsidies},
      {"coinbase summing past the cap", kit::BodyTamper::CoinbaseSumPastSupplyCap},
      // Last: the node's supply stays at the cap afterwards.
      {"coinbase past the issued supply", kit::BodyTamper::CoinbaseOneUnitMore, true},
  };
  Probe tamperer(node_.Port(), "127.0.0.2"), honest_peer(node_.Port(), "127.0.0.3");
  testing::internal::CaptureStdout();
  node_.h.err.Take();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    kit::BlockPlan plan;
    if (row.near_supply_cap) {
      // The honest coinbase takes all the room left (minting one subsidy,
      // so its child still fits); one unit more is past the cap.
      ChainTestAccess(node_.h.chain).SetIssuedSupply(MAX_SUPPLY_UNITS - 2 * BLOCK_REWARD_UNITS);
      plan.coinbase_value = 2 * BLOCK_REWARD_UNITS;
    }
    const Block honest = src_.Make(plan);
    Block copy = honest;
    kit::TamperBody(copy, row.how);
    ASSERT_EQ(copy.GetHash(), honest.GetHash());

    const uint32_t before = Violations("127.0.0.2");
    tamperer.Send(BlockMsg(copy));
    tamperer.Fence();
    EXPECT_EQ(Violations("127.0.0.2") - before, 1u);
    EXPECT_FALSE(node_.server->IsInvalidBlock(honest.GetHash()));
    EXPECT_EQ(node_.server->InvalidBlockCount(), 0u);

    ASSERT_TRUE(src_.Accept(honest).accepted);
    const Block child = src_.Mine();
    honest_peer.Send(BlockMsg(honest));
    honest_peer.Send(BlockMsg(child));
    honest_peer.Fence();
    EXPECT_EQ(node_.TipHash(), child.GetHash());
    EXPECT_EQ(node_.Height(), src_.chain.TipHeight());
    EXPECT_EQ(Violations("127.0.0.3"), 0u);
  }
  testing::internal::GetCapturedStdout();
  const std::string err = node_.h.err.Take();
  for (const char* reason : {"empty_transactions", "tx0_not_coinbase", "coinbase_over_10x",
                             "supply_cap_overflow_pre_pow"}) {
    EXPECT_NE(err.find(std::string("] ") + reason + "\n"), std::string::npos) << reason << "\n" << err;
  }
}

// Height-0 blocks that are not the genesis: each with its own easy bits and
// a ten-subsidy coinbase, cheap to make at any tip height.
std::vector<Block> NullParentBlocks(kit::ChainHarness& h, size_t n) {
  std::vector<Block> out;
  for (size_t i = 0; i < n; ++i) {
    kit::BlockPlan plan;
    plan.parent = Bytes32{};
    plan.bits = REGTEST_FIXED_BITS;  // the one chain here has them too: only the null parent is wrong
    plan.coinbase_value = MAX_COINBASE_UNITS;
    plan.tag = "null" + std::to_string(i);
    out.push_back(h.Make(plan));
  }
  return out;
}

TEST(NullParent, BlocksAreNeitherRegisteredNorRelayedBySyncedNode) {
  TestPeer node;
  node.h.MineBlocks(110);
  node.server->SetSynced(true);
  Probe sender(node.Port(), "127.0.0.2"), other(node.Port(), "127.0.0.3");
  sender.Fence();
  other.Fence();
  const size_t stored = node.h.chain.Counts().stored;
  const size_t indexed = node.h.chain.Counts().registered;

  const std::vector<Block> blocks = NullParentBlocks(node.h, 50);
  for (const Block& b : blocks) sender.Send(BlockMsg(b));
  sender.Fence();
  EXPECT_EQ(CountOf(other.Fence(), "inv"), 0u);
  for (const Block& b : blocks) ASSERT_FALSE(node.h.chain.IsKnownBlock(b.GetHash()));
  EXPECT_EQ(node.h.chain.Counts().stored, stored);
  EXPECT_EQ(node.h.chain.Counts().registered, indexed);
  EXPECT_EQ(node.Height(), 110u);
  // Waiting, as any block whose parent is unknown, within the orphan limits.
  EXPECT_EQ(node.server->OrphanStats().blocks, 50u);
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2"), 0u);

  // The relay itself works: a block on the tip is announced.
  const Block next = node.h.Make();
  sender.Send(BlockMsg(next));
  sender.Fence();
  const auto frames = other.Collect(300ms);
  ASSERT_EQ(CountOf(frames, "inv"), 1u);
  EXPECT_EQ(node.TipHash(), next.GetHash());
}

}  // namespace
}  // namespace murn::net::peertest
