// Blocks through the peer loop: acceptance and refusals, the orphan pool,
// "getblocks" answers, the rate limit and the request hold-back.
#include <iomanip>
#include <sstream>

#include "core/hex.h"
#include "kit/block_maker.h"
#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

std::string SupplyText(uint64_t units) {
  std::ostringstream os;
  os << std::fixed << std::setprecision(2) << static_cast<double>(units) / 100'000'000.0;
  return os.str();
}

// A node and a second chain ("source") that makes the blocks fed to it;
// the two agree on every block the source gave the node.
class PeerBlocks : public ::testing::Test {
 protected:
  void SetUp() override { src_.InsertGenesis(); }
  // Mines n blocks on the source and hands them to the node's chain directly.
  void Grow(size_t n) {
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(node_.h.Accept(src_.Mine()).accepted);
  }
  Bytes32 HashAt(uint64_t h) { return src_.chain.GetBlock(h).GetHash(); }
  uint32_t Violations(const std::string& ip = "127.0.0.2") { return node_.server->ViolationCount(ip); }

  kit::ChainHarness src_;
  TestPeer node_;
};

TEST_F(PeerBlocks, BlockTable) {
  Grow(3);
  Probe p(node_.Port());
  ASSERT_TRUE(p.Ok());

  // A side block the node already registered.
  kit::BlockPlan side_plan;
  side_plan.parent = HashAt(2);
  side_plan.tag = "side";
  const Block side = src_.Make(side_plan);
  ASSERT_TRUE(node_.h.Accept(side).accepted);

  kit::BlockPlan greedy;
  greedy.coinbase_value = MAX_COINBASE_UNITS + 1;  // a refusal that condemns the hash
  const Block bad = src_.Make(greedy);

  Transaction filler;
  filler.inputs.resize(1);
  filler.inputs[0].prev_txid.fill(9);
  filler.outputs.push_back({1, Bytes{0x51}});
  kit::BlockPlan twice;
  twice.txs = {filler, filler};
  const Block dup_txid = src_.Make(twice);

  kit::BlockPlan late;
  late.time = static_cast<uint32_t>(src_.now.load() + 7'201);
  const Block future = src_.Make(late);

  // A tampered copy carries the honest block's header (and so its hash).
  const Block honest = src_.Make();
  Block tampered = honest;
  tampered.transactions[0].outputs[0].value -= 1;

  struct Row {
    const char* what;
    Bytes payload;
    uint32_t violations;  // added by the row
    size_t invalid;       // hashes in the invalid set after the row
  };
  const std::vector<Row> rows{
      {"empty", {}, 1, 0},
      {"undecodable", {1, 2}, 1, 0},
      {"registered side block", side.Serialize(), 0, 0},
      {"refused, known parent", bad.Serialize(), 1, 1},
      {"refused again", bad.Serialize(), 1, 1},
      {"duplicate_txid", dup_txid.Serialize(), 1, 1},
      {"timestamp_in_future", future.Serialize(), 0, 1},
      {"merkle_mismatch", tampered.Serialize(), 1, 1},
  };
  node_.h.err.Take();
  for (const Row& row : rows) {
    const uint32_t before = Violations();
    const int accepted = node_.blocks_accepted.load();
    p.Send("block", row.payload);
    p.Fence();
    EXPECT_EQ(Violations() - before, row.violations) << row.what;
    EXPECT_EQ(node_.server->InvalidBlockCount(), row.invalid) << row.what;
    EXPECT_EQ(node_.blocks_accepted.load(), accepted) << row.what;
    EXPECT_EQ(node_.Height(), 3u) << row.what;
  }
  const std::string err = node_.h.err.Take();
  EXPECT_NE(err.find("[P2P] Block deserialize failed, payload size=2\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("payload size=0"), std::string::npos);
  EXPECT_TRUE(node_.server->IsInvalidBlock(bad.GetHash()));
  EXPECT_FALSE(node_.server->IsInvalidBlock(side.GetHash()));

  // The honest block behind the tampered copy is still taken; so is the
  // one that was early, once the clock has caught up.
  testing::internal::CaptureStdout();
  p.Send(BlockMsg(honest));
  p.Fence();
  EXPECT_EQ(node_.Height(), 4u);
  ASSERT_TRUE(src_.Accept(honest).accepted);

  // A block whose parent is missing waits, once, and is connected right
  // after its parent, before the next message is read.
  const Block parent = src_.Mine(), child = src_.Mine();
  p.Send(BlockMsg(child));
  p.Send(BlockMsg(child));
  p.Fence();
  EXPECT_EQ(node_.server->OrphanStats().blocks, 1u);
  EXPECT_EQ(node_.server->OrphanStats().duplicates, 1u);
  p.Send(BlockMsg(parent));
  p.Send("ping", Bytes(8, 0));
  ASSERT_TRUE(p.Await("pong").has_value());
  EXPECT_EQ(node_.Height(), 6u);
  EXPECT_EQ(node_.server->OrphanStats().blocks, 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  [sync] height=4  supply="), std::string::npos) << out;
  EXPECT_NE(out.find("  [sync] height=5  supply="), std::string::npos) << out;
  EXPECT_NE(out.find("  [sync] height=6  supply=" + SupplyText(node_.h.chain.IssuedSupply()) +
                     " MURN (orphan)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Violations(), 6u);
}

TEST_F(PeerBlocks, OrphanChainOfAHundredConnects) {
  std::vector<Block> blocks;
  for (int i = 0; i < 101; ++i) blocks.push_back(src_.Mine());
  Probe p(node_.Port());
  testing::internal::CaptureStdout();
  for (size_t i = 100; i >= 1; --i) p.Send(BlockMsg(blocks[i]));  // newest first: none has its parent
  p.Fence();
  EXPECT_EQ(node_.server->OrphanStats().blocks, 100u);
  p.Send(BlockMsg(blocks[0]));
  p.Fence();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(node_.Height(), 101u);
  EXPECT_EQ(node_.h.chain.Tip().GetHash(), blocks[100].GetHash());
  EXPECT_EQ(node_.blocks_accepted.load(), 101);
  EXPECT_NE(out.find("  [sync] orphan pool: 100 blocks buffered\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("  [sync] orphan pool: 99 "), std::string::npos);
  EXPECT_NE(out.find("  [sync] height=1  supply="), std::string::npos);
  EXPECT_NE(out.find("  [sync] height=2  supply="), std::string::npos);
  EXPECT_NE(out.find(" MURN (orphan)\n  [sync] height=100  supply="), std::string::npos) << out;
  EXPECT_EQ(out.find("height=11 "), std::string::npos);
  EXPECT_EQ(node_.server->OrphanStats().taken, 100u);
  EXPECT_EQ(Violations(), 0u);
}

TEST_F(PeerBlocks, GetBlocksAnswers) {
  Grow(520);
  Probe p(node_.Port());
  PeerManager pm(Magic());
  Bytes32 unknown;
  unknown.fill(0xab);
  auto heights = [&](const std::vector<P2PMessage>& frames) {
    std::vector<uint64_t> out;
    for (const auto& f : frames) {
      if (f.command != "block") continue;
      Block b;
      if (Block::Deserialize(f.payload, 0, b) == 0) continue;
      auto found = node_.h.chain.GetBlockByHash(b.GetHash());
      out.push_back(found ? found->height : 0);
    }
    return out;
  };
  const P2PMessage from_nothing = pm.BuildGetBlocksMessage(unknown, {unknown}, Bytes32{});

  // Not synced: no answer.
  p.Send(from_nothing);
  EXPECT_TRUE(heights(p.Fence()).empty());
  node_.server->SetSynced(true);

  // From the tip: the range above it is empty.
  p.Send(pm.BuildGetBlocksMessage(HashAt(520), {HashAt(519)}, Bytes32{}));
  EXPECT_TRUE(heights(p.Fence()).empty());

  // No known hash: from height 1, at most 500.
  p.Send(from_nothing);
  auto got = heights(p.Fence());
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got.front(), 1u);
  EXPECT_EQ(got.back(), 500u);

  // The first known hash fixes the start; the stop hash is included.
  p.Send(pm.BuildGetBlocksMessage(unknown, {HashAt(10), HashAt(5)}, HashAt(20)));
  got = heights(p.Fence());
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), 11u);
  EXPECT_EQ(got.back(), 20u);

  // 68 bytes: ignored.
  P2PMessage cut = pm.BuildGetBlocksMessage(unknown, {}, Bytes32{});
  ASSERT_EQ(cut.payload.size(), 69u);
  cut.payload.pop_back();
  p.Send(cut);
  EXPECT_TRUE(heights(p.Fence()).empty());

  // A stop ends an answer under way at once.
  const size_t earlier = p.Count("block");
  p.Send(from_nothing);
  ASSERT_TRUE(p.Await("block").has_value());
  const auto start = SteadyClock::now();
  node_.server->Stop();
  EXPECT_LT(SteadyClock::now() - start, 2s);
  p.Collect(200ms);
  EXPECT_LT(p.Count("block") - earlier, 500u);
}

TEST_F(PeerBlocks, RateLimitSparesRequestedBlocks) {
  std::vector<Block> blocks;
  for (int i = 0; i < 5; ++i) blocks.push_back(src_.Mine());
  Probe p(node_.Port());
  p.Handshake();  // two messages; the node asks for blocks at once
  ASSERT_TRUE(p.Await("getblocks").has_value());
  PeerManager pm(Magic());
  for (uint64_t i = 1; i <= 498; ++i) p.Send(pm.BuildPingMessage(i));
  ASSERT_TRUE(p.AwaitCount("pong", 498));  // the 500th message is handled
  // Over the budget of this second, the answer's blocks still pass.
  for (const Block& b : blocks) p.Send(BlockMsg(b));
  p.Send(pm.BuildPingMessage(7777));  // message 501: dropped and counted
  ASSERT_TRUE(WaitFor([&] { return node_.Height() == 5; }));
  ASSERT_TRUE(WaitFor([&] { return Violations() == 1; }));
  node_.h.now += 1;  // a new second
  p.Fence();
  for (const auto& m : p.Collect(50ms)) {
    EXPECT_FALSE(m.command == "pong" && ParsePingNonce(m.payload) == 7777);
  }
  EXPECT_EQ(Violations(), 1u);
}

TEST_F(PeerBlocks, SyncedNodeHoldsRequestsWhileAnAnswerArrives) {
  std::vector<Block> blocks;
  for (int i = 0; i < 120; ++i) blocks.push_back(src_.Mine());
  node_.server->SetSynced(true);
  Probe p(node_.Port());
  p.Handshake();
  ASSERT_TRUE(p.Await("getblocks").has_value());
  const size_t before = p.Count("getblocks");
  for (const Block& b : blocks) p.Send(BlockMsg(b));
  ASSERT_TRUE(WaitFor([&] {
    p.Collect(10ms);
    return node_.Height() == 120;
  }));
  p.Collect(1500ms);
  // One request once the answer went quiet (and perhaps the timer's), not
  // one per block.
  const size_t after = p.Count("getblocks") - before;
  EXPECT_GE(after, 1u);
  EXPECT_LE(after, 2u);
}

}  // namespace
}  // namespace murn::net::peertest
