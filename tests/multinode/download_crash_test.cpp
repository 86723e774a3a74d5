// A node killed with SIGKILL at random moments of an initial download,
// while its records wait in groups: after each kill its stored tip names a
// block of the source's chain whose records, and those of every block
// below it, are all readable; restarted, it resumes, and in the end it
// answers as the source does. A clean stop during the download stores
// everything the node had taken.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/hex.h"
#include "node/scenario.h"
#include "scenario.h"
#include "storage/keys.h"
#include "storage/murn_db.h"

namespace murn::kit {
namespace {

constexpr uint64_t kBlocks = 1'600;
constexpr int kRounds = 6;

// The stored chain of a node that is not running, checked against the
// source: every height up to the stored tip has its index entries and a
// block that decodes, stands on the block below and is the source's.
::testing::AssertionResult StoredChainIsReadable(const std::string& data_dir, PeerProbe& source,
                                                 uint64_t& stored_height) {
  db::MurnDB db(data_dir + "/db");
  const auto tip = db.ReadChainTip();
  if (!tip) return ::testing::AssertionFailure() << "no stored tip";
  stored_height = tip->height;
  if (tip->height > source.TipHeight()) return ::testing::AssertionFailure() << "tip above the source's";
  Bytes32 below{};
  for (uint64_t h = 0; h <= tip->height; ++h) {
    const auto hex = db.ReadHashAtHeight(h);
    if (!hex) return ::testing::AssertionFailure() << "no height index entry at " << h;
    if (*hex != HashToHex(source.HashAt(h))) return ::testing::AssertionFailure() << "another block at " << h;
    if (db.index_->Get(db::BlockHeightKey(*hex)) != std::to_string(h)) {
      return ::testing::AssertionFailure() << "no height entry for the block at " << h;
    }
    const auto bytes = db.ReadBlock(HexToHash(*hex));
    Block b;
    if (!bytes || Block::Deserialize(*bytes, 0, b) != bytes->size()) {
      return ::testing::AssertionFailure() << "block at " << h << " unreadable";
    }
    if (h > 0 && b.header.prev_hash != below) return ::testing::AssertionFailure() << "block " << h << " off chain";
    below = b.GetHash();
  }
  if (tip->tip_hex != HashToHex(below)) return ::testing::AssertionFailure() << "tip is not the block at its height";
  return ::testing::AssertionSuccess();
}

TEST(MultiNodeDownloadCrash, KillsDuringAGroupedDownloadLeaveAReadableTipAndTheNodeCatchesUp) {
  PeerProbe probe;
  while (probe.TipHeight() < kBlocks) probe.Extend(nodetest::ScenarioPlan(probe.harness().chain));
  const std::string tip = probe.TipHashHex();

  NodeOptions options;
  options.extra_args = {"--staking-supply", "1"};
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a, {}, options));
  ASSERT_TRUE(Attach(probe, a));
  ASSERT_TRUE(ReachesTip(a, kBlocks, tip));
  ASSERT_TRUE(a.WaitForLine("[IBD complete]"));

  NodeProcess b("B");
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}, options));
  std::mt19937 rng(2027);
  int lagging = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint64_t target = kBlocks * (round + 1) / (kRounds + 2) + rng() % 100;
    uint64_t seen = 0;
    ASSERT_TRUE(WaitUntil([&] { return (seen = b.BlockCount().value_or(0)) >= target; }, 60s))
        << "round " << round << b.Tail();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 150));
    b.Kill();

    uint64_t stored = 0;
    ASSERT_TRUE(StoredChainIsReadable(b.data_dir(), probe, stored)) << "round " << round;
    std::printf("[crash] round %d: killed at or above height %llu, stored tip %llu\n", round,
                static_cast<unsigned long long>(seen), static_cast<unsigned long long>(stored));
    lagging += stored < seen ? 1 : 0;
    const size_t from = b.LineCount();
    b.Restart();
    ASSERT_TRUE(b.WaitReady()) << "round " << round;
    EXPECT_FALSE(b.HasLine("mismatch", from)) << b.Tail();
    EXPECT_GE(b.BlockCount().value_or(0), stored) << "round " << round;
  }
  // Records waited in groups: some kills found the stored tip below the
  // height the node had already reported.
  EXPECT_GT(lagging, 0);

  // A stop in the middle of the download writes what waits in a group.
  uint64_t seen = 0;
  ASSERT_TRUE(WaitUntil([&] { return (seen = b.BlockCount().value_or(0)) >= kBlocks * 7 / 8; }, 60s)) << b.Tail();
  if (seen < kBlocks) {
    const auto status = b.Stop();
    ASSERT_TRUE(status && status->Clean()) << b.Tail();
    uint64_t stored = 0;
    ASSERT_TRUE(StoredChainIsReadable(b.data_dir(), probe, stored));
    EXPECT_GE(stored, seen);
    std::printf("[crash] stopped at or above height %llu, stored tip %llu\n", static_cast<unsigned long long>(seen),
                static_cast<unsigned long long>(stored));
    b.Restart();
    ASSERT_TRUE(b.WaitReady());
  }

  ASSERT_TRUE(ReachesTip(b, kBlocks, tip));
  std::vector<std::pair<std::string, std::string>> calls = {
      {"getblockchaininfo", "[]"}, {"getstakinginfo", "[]"}, {"getvalidators", "[]"},
      {"getblockendorsements", "[\"1576\"]"}, {"gettokenbalance", "[\"WBTC\",\"" + nodetest::Key(1).address + "\"]"}};
  for (uint32_t k : {0u, 1u, 2u, 7u}) {
    calls.push_back({"getbalance", "[\"" + nodetest::Key(k).address + "\"]"});
    calls.push_back({"getstake", "[\"" + nodetest::Key(k).address + "\"]"});
  }
  // The chain's operations took effect: the stake lock of block 31.
  EXPECT_NE(a.Rpc("getstake", "[\"" + nodetest::Key(0).address + "\"]").value_or("").find("\"staked_murn\":25.0"),
            std::string::npos);
  for (const auto& [method, params] : calls) {
    const auto want = a.Rpc(method, params);
    ASSERT_TRUE(want) << method;
    EXPECT_EQ(b.Rpc(method, params), want) << method << " " << params;
  }
  for (NodeProcess* n : {&b, &a}) {
    const auto status = n->Stop();
    ASSERT_TRUE(status) << n->name();
    EXPECT_TRUE(status->Clean()) << n->name() << ": " << status->Describe();
  }
}

}  // namespace
}  // namespace murn::kit
