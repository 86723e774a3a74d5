// Downloaded blocks' records written in groups: the same keys and values as
// block-by-block writes, a stored tip that only names synced blocks, the
// flushes (full group, a block stored on its own, a branch switch, the
// timer, the stop) and a failed group write.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/hex.h"
#include "kit/block_maker.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "kit/sync_counting_store.h"
#include "kit/wrapped_stores.h"
#include "net/download_scope.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"

namespace murn {
namespace {

using namespace std::chrono_literals;

RecordGrouping Grouping(size_t blocks, std::chrono::milliseconds age = 10min) {
  RecordGrouping g;
  g.max_blocks = blocks;
  g.max_age = age;
  return g;
}

// Blocks with real proof of work (a branch switch checks it), made on a
// reference node that stores each block on its own. From height 2 each
// block pays on the output its parent's spend created, so outputs are
// created and spent inside any group; every coinbase pays one script.
class Source {
 public:
  explicit Source(const std::string& dir) : t_(dir) { t_.Start(); }
  MurnNode& node() { return t_.node(); }

  Block Next(std::optional<Bytes32> parent = std::nullopt, const std::string& tag = "") {
    MurnNode& n = t_.node();
    kit::BlockPlan plan;
    plan.parent = parent;
    plan.tag = tag;
    plan.miner_script = kit::TestKey(3).GetP2PKHScript();
    if (!parent && last_) {
      plan.txs.push_back(
          kit::SignedSpend({{*last_, kit::TestKey(3)}}, {kit::PayTo(kit::TestKey(3), last_->value - 10)}));
    }
    Block b = kit::MakeBlock(n.Chain(), plan);
    if (!n.Chain().AcceptBlock(b, AcceptOptions{}).accepted) throw std::runtime_error("source refused its block");
    if (!parent) {
      const Transaction& cb = b.transactions[0];
      last_ = b.transactions.size() > 1 ? kit::CoinOf(b.transactions[1], 0, b.height)
                                        : kit::CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), b.height);
    }
    return b;
  }

 private:
  kit::TestNode t_;
  std::optional<UTXO> last_;
};

bool Offer(MurnNode& n, const Block& b, bool downloading) {
  const net::DownloadScope scope(downloading);
  return n.Chain().AcceptBlock(b, AcceptOptions{}).accepted;
}

uint64_t StoredHeight(MurnNode& n) {
  auto tip = n.Stores().ReadChainTip();
  return tip ? tip->height : UINT64_MAX;
}

class RecordGroupingTest : public ::testing::Test {
 protected:
  kit::ScratchDir src_dir_{"grouping-src"};
  kit::ScratchDir dir_{"grouping"};
  Source src_{src_dir_.path()};
  kit::TestNode t_{dir_.path()};
};

TEST_F(RecordGroupingTest, DownloadedBlocksLeaveTheRecordsOfBlockByBlockWrites) {
  kit::CountedStores stores;
  NodeSeams seams = stores.Seams(dir_.path());
  seams.record_grouping = Grouping(4);
  MurnNode& n = t_.Start(std::move(seams));
  const uint64_t syncs0 = stores.Syncs();

  // After block i: the stored height and the syncs since the start. A full
  // group goes out when the next block comes.
  const struct {
    uint64_t stored;
    uint64_t syncs;
  } after[] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {8, 6}, {8, 6}};
  for (uint64_t i = 1; i <= 10; ++i) {
    ASSERT_TRUE(Offer(n, src_.Next(), true)) << i;
    EXPECT_EQ(StoredHeight(n), after[i - 1].stored) << "after block " << i;
    EXPECT_EQ(stores.Syncs() - syncs0, after[i - 1].syncs) << "after block " << i;
    EXPECT_EQ(n.Committer().PendingRecords(), (i - 1) % 4 + 1) << i;
  }
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), 10u) << "the ledgers do not wait for the records";

  // A block that is not downloaded (the miner's, submitblock's) waits for
  // the group and is stored on its own: group, four writes, counters.
  ASSERT_TRUE(Offer(n, src_.Next(), false));
  EXPECT_EQ(StoredHeight(n), 11u);
  EXPECT_EQ(stores.Syncs() - syncs0, 6u + 3 + 5);
  EXPECT_EQ(nodetest::DumpAll(n), nodetest::DumpAll(src_.node()));
}

TEST_F(RecordGroupingTest, AGroupHoldsNoMoreThanItsBytes) {
  NodeSeams seams;
  seams.record_grouping = Grouping(500);
  seams.record_grouping.max_bytes = 1;  // any block fills a group
  MurnNode& n = t_.Start(std::move(seams));
  for (uint64_t i = 1; i <= 5; ++i) {
    ASSERT_TRUE(Offer(n, src_.Next(), true));
    EXPECT_EQ(StoredHeight(n), i - 1);
    EXPECT_EQ(n.Committer().PendingRecords(), 1u);
  }
}

TEST_F(RecordGroupingTest, ABranchSwitchWritesThePendingGroupFirst) {
  NodeSeams seams;
  seams.record_grouping = Grouping(500);
  MurnNode& n = t_.Start(std::move(seams));
  std::vector<Block> main;
  for (int i = 0; i < 6; ++i) main.push_back(src_.Next());
  // Heights 5 to 8 on block 4: heavier once its third block is in.
  std::vector<Block> side;
  Bytes32 parent = main[3].header.GetHash();
  for (int i = 0; i < 4; ++i) {
    side.push_back(src_.Next(parent, "side"));
    parent = side.back().header.GetHash();
  }
  ASSERT_EQ(HashToHex(src_.node().Chain().Tip().header.GetHash()), HashToHex(side.back().header.GetHash()));

  for (const Block& b : main) ASSERT_TRUE(Offer(n, b, true));
  EXPECT_EQ(StoredHeight(n), 0u);
  ASSERT_TRUE(Offer(n, side[0], true));
  ASSERT_TRUE(Offer(n, side[1], true));
  EXPECT_EQ(n.Committer().PendingRecords(), 6u) << "side blocks are not committed";
  ASSERT_TRUE(Offer(n, side[2], true));  // the switch: blocks 5' to 7'
  EXPECT_EQ(StoredHeight(n), 6u) << "the old branch's group is written before the switch's blocks";
  EXPECT_EQ(n.Committer().PendingRecords(), 3u);
  ASSERT_TRUE(Offer(n, side[3], true));
  ASSERT_TRUE(n.Committer().FlushRecords());
  EXPECT_EQ(StoredHeight(n), 8u);
  EXPECT_EQ(n.Stores().ReadChainTip()->tip_hex, HashToHex(side.back().header.GetHash()));
  EXPECT_EQ(nodetest::DumpAll(n), nodetest::DumpAll(src_.node()));
}

TEST_F(RecordGroupingTest, AGroupNoBlockFollowsIsWrittenByItsAge) {
  NodeSeams seams;
  seams.record_grouping = Grouping(500, 30ms);
  MurnNode& n = t_.Start(std::move(seams));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Offer(n, src_.Next(), true));
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (StoredHeight(n) != 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(StoredHeight(n), 3u);
  EXPECT_EQ(n.Committer().PendingRecords(), 0u);
}

TEST_F(RecordGroupingTest, AStopWritesThePendingGroup) {
  NodeSeams seams;
  seams.record_grouping = Grouping(500);
  MurnNode& n = t_.Start(std::move(seams));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Offer(n, src_.Next(), true));
  EXPECT_EQ(StoredHeight(n), 0u);
  MurnNode& r = t_.Restart();
  EXPECT_EQ(r.Chain().TipHeight(), 3u);
  EXPECT_NE(t_.out().find("  Chain replayed from disk: height=3 "), std::string::npos) << t_.out();
}

// Flushes by age land anywhere in the commit of a block, between its
// records and its counters included; the result is the same.
TEST_F(RecordGroupingTest, FlushesByAgeRacingTheCommitsChangeNoRecord) {
  NodeSeams seams;
  seams.record_grouping = Grouping(500, 1ms);
  MurnNode& n = t_.Start(std::move(seams));
  for (int i = 0; i < 80; ++i) ASSERT_TRUE(Offer(n, src_.Next(), true));
  ASSERT_TRUE(n.Committer().FlushRecords());
  EXPECT_EQ(StoredHeight(n), 80u);
  EXPECT_EQ(nodetest::DumpAll(n), nodetest::DumpAll(src_.node()));
}

TEST_F(RecordGroupingTest, AFailedGroupWriteStopsAllLaterWrites) {
  const struct {
    const char* step;
    int store;  // 0 blocks, 1 utxo, 2 index
  } cases[] = {{"blocks", 0}, {"utxo", 1}, {"block index", 2}};
  std::vector<Block> blocks;
  for (int i = 0; i < 11; ++i) blocks.push_back(src_.Next());
  for (const auto& c : cases) {
    kit::ScratchDir tmp("grouping-fault");
    kit::TestNode t(tmp.path());
    kit::FaultyStores f;
    NodeSeams seams = f.Seams(tmp.path());
    seams.record_grouping = Grouping(4);
    MurnNode& n = t.Start(std::move(seams));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Offer(n, blocks[i], false)) << c.step;
    MurnNodeTestAccess(n).SetMining(true);
    f.at(c.store)->FailFromCall(1, kit::FaultyStore::kWrite);
    std::string err;
    {
      kit::ConsoleCapture cap;
      // Block 10 finds the group of 6 to 9 full and writes it.
      for (int i = 5; i < 10; ++i) ASSERT_TRUE(Offer(n, blocks[i], true)) << c.step;
      err = cap.Err();
    }
    EXPECT_EQ(err, std::string("  [ERR] Block persistence failed at height 6 (") + c.step +
                       " write failed); mining stopped\n");
    EXPECT_TRUE(n.PersistFailed()) << c.step;
    EXPECT_FALSE(n.IsMining()) << c.step;
    EXPECT_EQ(StoredHeight(n), 5u) << c.step;
    EXPECT_FALSE(n.Stores().index_->Has(db::HeightIndexKey(6))) << c.step;

    f.at(c.store)->Heal();
    ASSERT_TRUE(Offer(n, blocks[10], false)) << c.step;
    for (int i : {9, 10}) {
      EXPECT_FALSE(n.Stores().blocks_->Has(db::BlockKey(HashToHex(blocks[i].header.GetHash())))) << c.step;
    }
    EXPECT_FALSE(n.Committer().FlushRecords()) << c.step;
    EXPECT_EQ(StoredHeight(n), 5u) << c.step;

    MurnNode& r = t.Restart();
    EXPECT_EQ(r.Chain().TipHeight(), 5u) << c.step;
    EXPECT_EQ(t.err(), "") << c.step;
  }
}

}  // namespace
}  // namespace murn
