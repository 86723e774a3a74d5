/*
 * Checks that a node restarting on stored blocks rebuilds its chain and ledgers from the blocks
 * and height index without writing to any store. A 500-block chain is mined once per suite, and
 * each case works on a fresh copy of it. StartAfter lets a case damage or rewrite records on the
 * built node before Start, so the replay meets the edited state. Cases check the printed messages,
 * the height the load stops at, a read error that ends the start, and a block dated ahead of the
 * clock.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/hex.h"
#include "kit/faulty_store.h"
#include "kit/node_fixture.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"
#include "storage/leveldb_store.h"

namespace murn {
namespace {

namespace fs = std::filesystem;

// One 500-block chain stored by a live node, copied for every case.
class Replay : public ::testing::Test {
 protected:
  // Mined once for the whole suite; `t` leaves scope before any case copies its directory.
  static void SetUpTestSuite() {
    base_ = new kit::ScratchDir("node-replay-base");
    kit::TestNode t(base_->path());
    nodetest::MineBlocks(t.Start(), 500);
  }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }

  void SetUp() override { Fresh(); }

  // A new copy of the stored chain in a directory of its own.
  void Fresh() {
    // The previous copy's node is destroyed before its directory is replaced, so no node keeps
    // working on a path being swapped out.
    t_.reset();
    tmp_ = std::make_unique<kit::ScratchDir>("node-replay");
    fs::copy(base_->path(), tmp_->path(), fs::copy_options::recursive);
    t_ = std::make_unique<kit::TestNode>(tmp_->path());
  }

  // Opens the copied stores, lets `edit` change them, then starts.
  template <typename Edit>
  MurnNode& StartAfter(Edit edit) {
    // `edit` runs on the built node before Start, so the replay reads the edited records.
    edit(t_->Build());
    return t_->Start();
  }

  static kit::ScratchDir* base_;
  std::unique_ptr<kit::ScratchDir> tmp_;
  std::unique_ptr<kit::TestNode> t_;
};
kit::ScratchDir* Replay::base_ = nullptr;

TEST_F(Replay, FullChainReplaysWithoutWriting) {
  MurnNode& b = t_->Build();
  // Dumped before the start: equality afterwards shows the replay wrote no key in the blocks, utxo
  // or index store.
  const std::string before = nodetest::DumpAll(b);
  MurnNode& n = t_->Start();
  EXPECT_NE(t_->out().find("  Chain replayed from disk: height=500 supply=951.294 MURN\n"), std::string::npos)
      << t_->out();
  EXPECT_EQ(t_->err(), "");
  EXPECT_EQ(n.Chain().TipHeight(), 500u);
  EXPECT_EQ(nodetest::DumpAll(n), before);
  // The ledgers describe the replayed tip; the vault starts empty.
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), 500u);
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHash(), n.Chain().Tip().header.GetHash());
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerSupply(), n.Chain().IssuedSupply());
  EXPECT_EQ(n.Vault().total_deposited_, 0u);
  EXPECT_TRUE(n.Vault().log_.empty());
  EXPECT_FALSE(n.IsSynced());
  // The next live block extends the replayed ledgers and is stored.
  const Block next = nodetest::Mine(n);
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), 501u);
  EXPECT_EQ(n.Stores().ReadChainTip()->tip_hex, HashToHex(next.header.GetHash()));
}

TEST_F(Replay, SupplyFollowsTheStreamFormat) {
  const struct {
    uint64_t height;
    const char* supply;
  } cases[] = {{10, "19.0259"}, {12, "22.8311"}, {1, "1.90259"}};
  for (const auto& c : cases) {
    Fresh();
    MurnNode& n = StartAfter([&](MurnNode& m) {
      const Bytes32 hash = *TryParseHash(*m.Stores().ReadHashAtHeight(c.height));
      // Moving the stored tip down to `c.height` makes the replay stop there, so the printed
      // supply is the one at that height.
      ASSERT_TRUE(m.Stores().WriteChainTip(hash, c.height, 0));
    });
    EXPECT_NE(t_->out().find("  Chain replayed from disk: height=" + std::to_string(c.height) + " supply=" +
                             c.supply + " MURN\n"),
              std::string::npos)
        << t_->out();
    EXPECT_EQ(n.Chain().TipHeight(), c.height);
  }
}

TEST_F(Replay, MissingIndexEntryGivesPartialReplayAfterTheMismatchWarning) {
  // Removing height 301's entry makes the load stop at 300 while the stored tip still names block
  // 500, so the mismatch warning comes before the partial replay.
  MurnNode& n = StartAfter([](MurnNode& m) { m.Stores().index_->Delete(db::HeightIndexKey(301)); });
  EXPECT_EQ(t_->err(), "  [WARN] Chain tip mismatch on replay \u2014 attempting recovery\n");
  EXPECT_NE(t_->out().find("  Partial replay to height=300\n"), std::string::npos) << t_->out();
  EXPECT_EQ(n.Chain().TipHeight(), 300u);
  EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), 300u);
}

TEST_F(Replay, StoredTipAtTheLastLoadedBlockGivesNoWarning) {
  StartAfter([](MurnNode& m) {
    // The tip is then rewritten under the raw "chain:tip" key to block 300's hash, so it agrees
    // with where the load stops.
    m.Stores().index_->Delete(db::HeightIndexKey(301));
    // The tip names block 300, as a crash between two commits could leave it.
    m.Stores().index_->Put("chain:tip", *m.Stores().ReadHashAtHeight(300));
  });
  EXPECT_EQ(t_->err(), "");
  EXPECT_NE(t_->out().find("  Partial replay to height=300\n"), std::string::npos) << t_->out();
}

TEST_F(Replay, DamagedRecordStopsTheLoadBelowIt) {
  const struct {
    const char* what;
    bool block_record;  // else the index value
    std::string value;
  } cases[] = {
      {"garbage block", true, "garbage"},
      {"empty block", true, ""},
      {"index not a hash", false, "xyz"},
      {"index names an unknown block", false, std::string(64, 'a')},
  };
  for (const auto& c : cases) {
    Fresh();
    MurnNode& n = StartAfter([&](MurnNode& m) {
      if (c.block_record) {
        // Overwriting block 250's record keeps its index entry. The other cases corrupt the index
        // value instead: a string that is not a hash, or a well-formed hash of no stored block.
        m.Stores().blocks_->Put(db::BlockKey(*m.Stores().ReadHashAtHeight(250)), c.value);
      } else {
        m.Stores().index_->Put(db::HeightIndexKey(250), c.value);
      }
    });
    // In every case blocks 0 to 249 load and nothing from the damaged height up is replayed.
    EXPECT_EQ(n.Chain().TipHeight(), 249u) << c.what;
    EXPECT_NE(t_->out().find("  Partial replay to height=249\n"), std::string::npos) << c.what << t_->out();
  }
}

// A blocks store whose read of one key fails as LevelDB reports an I/O error.
class FailingRead : public kit::FaultyStore {
 public:
  FailingRead(const std::string& path, std::string key)
      : FaultyStore(std::make_unique<db::LevelDBStore>(path)), key_(std::move(key)) {}
  // Only reads of `key_` throw, with the exact text the test expects; every other read goes to the
  // wrapped store.
  std::optional<std::string> Get(const std::string& key) override {
    if (key == key_) throw std::runtime_error("LevelDB get error: IO error: injected fault");
    return FaultyStore::Get(key);
  }

 private:
  std::string key_;
};

TEST_F(Replay, ReadErrorPartWayEndsTheStartWithTheStoreError) {
  const std::string key = db::BlockKey(*t_->Build().Stores().ReadHashAtHeight(300));
  // LevelDB lets only one opener hold a database, so the built node is destroyed before the stores
  // are reopened with the failing blocks store.
  t_->Destroy();
  const std::string db = tmp_->path() + "/db/";
  NodeSeams seams;
  seams.blocks = std::make_unique<FailingRead>(db + "blocks", key);
  seams.utxo = std::make_unique<db::LevelDBStore>(db + "utxo");
  seams.index = std::make_unique<db::LevelDBStore>(db + "index");
  MurnNode& n = t_->Build(std::move(seams));
  // The read error is not turned into a partial replay: it leaves Start as the store's exception
  // after blocks 0 to 299 are loaded.
  try {
    t_->Start();
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "LevelDB get error: IO error: injected fault");
  }
  // The blocks below the failed read were loaded, in order.
  EXPECT_EQ(n.Chain().TipHeight(), 299u);
}

TEST_F(Replay, MissingGenesisIndexLeavesAnEmptyChainAndStartInsertsGenesis) {
  // With no entry for height 0 nothing loads, so the start takes the fresh-start path and inserts
  // genesis, leaving height 0 both in the chain and as the stored tip.
  MurnNode& n = StartAfter([](MurnNode& m) { m.Stores().index_->Delete(db::HeightIndexKey(0)); });
  EXPECT_NE(t_->out().find("  Fresh start \u2014 waiting for peer sync\n  [WARN] Inserted genesis (recovered from empty chain)\n"),
            std::string::npos)
      << t_->out();
  EXPECT_EQ(n.Chain().TipHeight(), 0u);
  EXPECT_FALSE(n.Chain().Empty());
  EXPECT_EQ(n.Stores().ReadChainTip()->height, 0u);
}

TEST(ReplayClock, BlockAheadOfTheClockIsStillReplayed) {
  kit::ScratchDir tmp("node-replay");
  kit::TestNode t(tmp.path());
  // The third block is dated three hours ahead, which the node accepts while its clock runs four
  // hours ahead.
  const uint64_t ahead = ChainRules::SystemClock() + 3 * 3600;
  {
    // Accepted while the clock ran four hours ahead.
    NodeSeams seams;
    seams.chain_rules = ChainRules::ForNetwork(RegtestConfig());
    seams.chain_rules->clock = [] { return ChainRules::SystemClock() + 4 * 3600; };
    MurnNode& n = t.Start(std::move(seams));
    nodetest::MineBlocks(n, 2);
    kit::BlockPlan plan;
    plan.time = static_cast<uint32_t>(ahead);
    nodetest::Mine(n, plan);
    nodetest::MineBlocks(n, 2);
  }
  // Restarted without the seams that shifted the clock, the replay still loads all five blocks
  // (two, the dated one, two more).
  MurnNode& n = t.Restart();
  EXPECT_EQ(n.Chain().TipHeight(), 5u);
  EXPECT_NE(t.out().find("  Chain replayed from disk: height=5"), std::string::npos) << t.out() << t.err();
}

}  // namespace
}  // namespace murn
