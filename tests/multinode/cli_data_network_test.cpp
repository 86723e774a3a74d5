// A data folder holds one network's chain: the first start writes which into
// "<datadir>/network", a start on another network stops before it opens or
// writes anything, and a folder made before the file existed is marked by
// the first start whose replay reaches its stored tip.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "core/address.h"
#include "core/keys.h"
#include "kit/node_process.h"

namespace murn::kit {
namespace {

namespace fs = std::filesystem;

constexpr char READY[] = "Press Ctrl+C to stop.";

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Every file below `dir` with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[entry.path().string()] = ReadFile(entry.path().string());
  }
  return files;
}

void StopClean(NodeProcess& node) {
  auto status = node.Stop();
  ASSERT_TRUE(status) << node.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << node.Tail();
}

// A regtest folder with a few mined blocks.
void MineRegtestChain(NodeProcess& node) {
  NodeOptions o;
  o.mine = true;
  o.extra_args = {"--miner", PubKeyToAddress(DerivePublicKey(Bytes32{2}), false)};
  node.Start(o);
  ASSERT_TRUE(node.WaitForHeight(3)) << node.Tail();
  StopClean(node);
}

// A start on another network; the outcome checked by the caller.
void StartOn(NodeProcess& node, const std::string& network) {
  NodeOptions o;
  o.network = network;
  o.connect = {"127.0.0.1:" + std::to_string(PickFreePort())};
  node.Start(o);
}

TEST(DataNetwork, RegtestFolderRefusesOtherNetworksAndChangesNothing) {
  NodeProcess node("regtest");
  MineRegtestChain(node);
  const std::string marker = node.data_dir() + "/network";
  EXPECT_EQ(ReadFile(marker), "regtest\n");
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  const auto before = Snapshot(node.data_dir());
  for (const std::string network : {"", "--testnet"}) {
    NodeProcess other("other", node.data_dir());
    StartOn(other, network);
    auto status = other.WaitExit();
    ASSERT_TRUE(status) << other.Tail();
    EXPECT_EQ(status->code, 1) << other.Tail();
    const auto lines = other.Lines();
    ASSERT_EQ(lines.size(), 1u) << other.Tail();
    EXPECT_TRUE(lines[0].is_stderr);
    EXPECT_EQ(lines[0].text, "  [FATAL] Data directory " + node.data_dir() +
                                 " holds the regtest chain; start with --regtest or choose another --datadir");
    EXPECT_EQ(Snapshot(node.data_dir()), before) << "network " << network;
  }

  // The right network still starts on it, from its own chain.
  const size_t from = node.LineCount();
  node.Restart(NodeOptions{});
  ASSERT_TRUE(node.WaitForLine(READY, 60s, from)) << node.Tail();
  EXPECT_TRUE(node.HasLine("  Chain replayed from disk: height=", from)) << node.Tail();
  StopClean(node);

  // A file that names no network is not guessed at.
  { std::ofstream(marker, std::ios::trunc) << "mainnet\n"; }
  const size_t bad = node.LineCount();
  node.Restart(NodeOptions{});
  auto status = node.WaitExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1) << node.Tail();
  EXPECT_TRUE(node.HasLine("  [FATAL] " + node.data_dir() + "/network names no network (main, test or regtest)", bad))
      << node.Tail();
}

TEST(DataNetwork, FolderWithoutTheFileIsMarkedByAStartThatReplaysItsTip) {
  NodeProcess node("old");
  MineRegtestChain(node);
  const std::string marker = node.data_dir() + "/network";
  ASSERT_TRUE(fs::remove(marker));

  // The main network cannot replay this chain: the folder stays unmarked.
  NodeProcess main_start("main", node.data_dir());
  StartOn(main_start, "");
  ASSERT_TRUE(main_start.WaitForLine(READY)) << main_start.Tail();
  EXPECT_TRUE(main_start.HasLine("  [WARN] Chain tip mismatch on replay")) << main_start.Tail();
  StopClean(main_start);
  EXPECT_FALSE(fs::exists(marker));

  // Its own network replays it to the stored tip and marks the folder.
  const size_t from = node.LineCount();
  node.Restart(NodeOptions{});
  ASSERT_TRUE(node.WaitForLine(READY, 60s, from)) << node.Tail();
  EXPECT_TRUE(node.HasLine("  Chain replayed from disk: height=", from)) << node.Tail();
  EXPECT_EQ(ReadFile(marker), "regtest\n");
  EXPECT_EQ(fs::status(marker).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  StopClean(node);
}

}  // namespace
}  // namespace murn::kit
