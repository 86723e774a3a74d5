// The main loop over a node whose mining thread runs: mining waits for the
// end of initial download, and the miner key, once a registered validator,
// gets its endorsements mined and recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cli/main_loop.h"
#include "loop_kit.h"
#include "node/murn_node_test_access.h"

namespace murn::cli {
namespace {

using looptest::Key;
using looptest::LoopNode;
using looptest::PubHex;

TEST(MiningFlow, MinesAfterInitialDownloadAndRecordsOwnEndorsements) {
  LoopNode t;
  MurnNode& n = t.n();
  const RealKeyPair miner = Key(1);
  t.Register(miner);
  kit::ConsoleCapture cap;  // the mining thread's block lines
  n.SetMinerKey(miner);
  n.SetFixedBits(0x207fffff);
  MurnNodeTestAccess(n).SetComineWait([](const Block&) {});
  n.StartMining();

  MainLoop loop(n, t.Context(true, miner));
  loop.Pass();
  loop.Pass();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(n.Chain().TipHeight(), 0u);  // waiting for the download to end
  loop.Pass();
  ASSERT_TRUE(n.IsSynced());

  bool recorded = false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!recorded && std::chrono::steady_clock::now() < end) {
    loop.Pass();
    const uint64_t last = loop.last_endorsed_height();
    for (uint64_t e = 2; e <= last && !recorded; ++e)
      for (const EndorsementRecord& r : n.Validators().GetEndorsements(e)) recorded = recorded || r.pubkey_hex == PubHex(miner);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  t.node.Stop();  // the mining thread ends before the console comes back
  EXPECT_TRUE(recorded);
  EXPECT_NE(t.out.str().find("  [endorse] block "), std::string::npos);
  EXPECT_GE(n.Chain().TipHeight(), 3u);
}

}  // namespace
}  // namespace murn::cli
