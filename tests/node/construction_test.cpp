#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "kit/node_fixture.h"
#include "kit/scratch_dir.h"

namespace murn {
namespace {

namespace fs = std::filesystem;

unsigned Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

TEST(NodeConstruction, BackslashPathBecomesSlashesAndDirectoriesAreOwnerOnly) {
  kit::ScratchDir tmp("node-ctor");
  const std::string given = tmp.path() + "\\data\\node";
  MurnNode node(RegtestConfig(), given);
  const std::string want = tmp.path() + "/data/node";
  EXPECT_EQ(node.data_dir_, want);
  for (const std::string& d : {tmp.path() + "/data", want, want + "/blocks", want + "/db"}) {
    EXPECT_TRUE(fs::is_directory(d)) << d;
    EXPECT_EQ(Mode(d), 0700u) << d;
  }
  EXPECT_EQ(node.storage_.dir_, want + "/blocks");
  EXPECT_EQ(node.db_.index_->GetPath().rfind(want + "/db", 0), 0u);
}

TEST(NodeConstruction, ExistingDirectoryIsKeptAsItIs) {
  kit::ScratchDir tmp("node-ctor");
  const std::string dir = tmp / "d";
  fs::create_directories(dir + "/blocks");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  { MurnNode first(RegtestConfig(), dir); }
  MurnNode again(RegtestConfig(), dir);
  EXPECT_EQ(Mode(dir), 0750u);  // not created here, so not changed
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
    EXPECT_EQ(node.validators_.force_active_, c.forced) << c.config.name;
  }
}

TEST(NodeConstruction, StartsNothingAndWiresSiblings) {
  kit::ScratchDir tmp("node-ctor");
  MurnNode node(MainnetConfig(), tmp.path());
  EXPECT_EQ(node.p2p_, nullptr);
  EXPECT_EQ(node.explorer_.BoundPort(), 0);
  EXPECT_FALSE(node.running_);
  EXPECT_FALSE(node.mining_thread_.joinable());
  EXPECT_EQ(node.rpc_.chain_, &node.chain_);
  EXPECT_EQ(node.rpc_.storage_, &node.storage_);
  EXPECT_FALSE(node.rpc_.methods_.empty());
  EXPECT_EQ(node.rpc_.mempool_, &node.mempool_);
  EXPECT_EQ(node.explorer_.mempool_, &node.mempool_);
  EXPECT_EQ(node.explorer_.chain_, &node.chain_);
  EXPECT_EQ(node.explorer_.port_, 8080);
  EXPECT_EQ(node.chain_.StakingActivationSupply(), 5'000'000'000u);
  EXPECT_EQ(node.staking_.activation_supply_, 5'000'000'000u);
  EXPECT_TRUE(node.chain_.Empty());
}

TEST(NodeConstruction, SecondNodeOnTheSameDirectoryThrowsTheStoreMessage) {
  kit::ScratchDir tmp("node-ctor");
  MurnNode first(RegtestConfig(), tmp.path());
  try {
    MurnNode second(RegtestConfig(), tmp.path());
    FAIL() << "second node opened the same stores";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("LevelDB open failed at " + tmp.path() + "/db/blocks"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace murn
