/*
 * Tests the MurnNode constructor. It turns backslashes in the data path into slashes, creates
 * missing directories as owner-only while leaving existing ones alone, forces validators on test
 * networks only, and wires RPC and the explorer to the chain, storage and mempool without starting
 * any server or thread. It also checks that a second node on an open directory fails with the
 * store's error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kit/node_fixture.h"
#include "kit/scratch_dir.h"
#include "node/murn_node_test_access.h"

namespace murn {
namespace {

namespace fs = std::filesystem;

// Returns just the permission bits of path, or 0 when stat fails, which no expected mode equals.
unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(NodeConstruction, BackslashPathBecomesSlashesAndDirectoriesAreOwnerOnly) {
  kit::ScratchDir tmp("node-ctor");
  // The data path is given with backslash separators; the node must turn them into forward
  // slashes.
  const std::string given = tmp.path() + "\\data\\node";
  MurnNode node(RegtestConfig(), given);
  const std::string want = tmp.path() + "/data/node";
  EXPECT_EQ(node.DataDir(), want);
  // Every level the constructor creates, including the intermediate data directory, must be mode
  // 0700.
  for (const std::string& d : {tmp.path() + "/data", want, want + "/blocks", want + "/db"}) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_EQ(Mode(d), 0700u) << d;
  }
  EXPECT_EQ(node.Storage().dir_, want + "/blocks");
  // rfind with position 0 equals 0 only when the index path begins with the db directory.
  EXPECT_EQ(node.Stores().index_->GetPath().rfind(want + "/db", 0), 0u);
}

TEST(NodeConstruction, ExistingDirectoryIsKeptAsItIs) {
  kit::ScratchDir tmp("node-ctor");
  const std::string dir = tmp / "d";
  fs::create_directories(dir + "/blocks");
  // The directory is set to 0750 before any node opens it.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  { MurnNode first(RegtestConfig(), dir); }
  MurnNode again(RegtestConfig(), dir);
  EXPECT_EQ(Mode(dir), 0750u);  // not created here, so not changed
  // db did not exist beforehand, so the node created it owner-only.
  EXPECT_EQ(Mode(dir + "/db"), 0700u);
}

TEST(NodeConstruction, ForcedValidatorsOnlyOnTestNetworks) {
  const struct {
    NetworkConfig config;
    bool forced;
  } cases[] = {{MainnetConfig(), false}, {TestnetConfig(), true}, {RegtestConfig(), true}};
  for (const auto& c : cases) {
    kit::ScratchDir tmp("node-ctor");
    MurnNode node(c.config, tmp.path());
    EXPECT_EQ(node.Validators().force_active_, c.forced) << c.config.name;
  }
}

TEST(NodeConstruction, StartsNothingAndWiresSiblings) {
  kit::ScratchDir tmp("node-ctor");
  MurnNode node(MainnetConfig(), tmp.path());
  EXPECT_EQ(node.PeerServer(), nullptr);
  EXPECT_EQ(node.Explorer().BoundPort(), 0);
  EXPECT_FALSE(node.IsRunning());
  EXPECT_FALSE(MurnNodeTestAccess(node).MiningThreadStarted());
  EXPECT_EQ(node.Rpc().chain_, &node.Chain());
  EXPECT_EQ(node.Rpc().storage_, &node.Storage());
  EXPECT_FALSE(node.Rpc().methods_.empty());
  EXPECT_EQ(node.Rpc().mempool_, &node.TxPool());
  EXPECT_EQ(node.Explorer().mempool_, &node.TxPool());
  EXPECT_EQ(node.Explorer().chain_, &node.Chain());
  EXPECT_EQ(node.Explorer().port_, 8080);
  // The chain and the staking ledger are given the same activation supply.
  EXPECT_EQ(node.Chain().StakingActivationSupply(), 5'000'000'000u);
  EXPECT_EQ(node.Staking().activation_supply_, 5'000'000'000u);
  EXPECT_TRUE(node.Chain().Empty());
}

TEST(NodeConstruction, SecondNodeOnTheSameDirectoryThrowsTheStoreMessage) {
  kit::ScratchDir tmp("node-ctor");
  // first keeps its stores open for the whole test, so second's open must fail.
  MurnNode first(RegtestConfig(), tmp.path());
  try {
    MurnNode second(RegtestConfig(), tmp.path());
    FAIL() << "second node opened the same stores";
  } catch (const std::runtime_error& e) {
    // The message names the blocks database path under db.
    EXPECT_NE(std::string(e.what()).find("LevelDB open failed at " + tmp.path() + "/db/blocks"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace murn
