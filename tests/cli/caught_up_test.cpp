#include "cli/caught_up.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace murn::cli {
namespace {

struct Situation {
  bool regtest = false;
  bool mining = false;
  uint64_t peers = 0;
  uint64_t height = 0;  // the tip, unchanged over the run
  uint64_t best_peer = 0;
};

// The pass on which three caught-up passes in a row end the download, or 0
// when it does not end within `passes`.
int CompletionPass(const Situation& r, int passes = 60) {
  int stall = 0;
  uint64_t prev = 0;
  int consecutive = 0;
  for (int tick = 1; tick <= passes; ++tick) {
    if (IsCaughtUp(r.regtest, r.mining, r.peers, r.height, prev, tick, r.best_peer, stall))
      ++consecutive;
    else
      consecutive = 0;
    if (consecutive >= 3) return tick;
    prev = r.height;
  }
  return 0;
}

TEST(CaughtUp, CompletionPassPerSituation) {
  struct Case {
    const char* what;
    Situation run;
    int pass;
  };
  const std::vector<Case> cases = {
      {"regtest at once", {true, false, 0, 0, 0}, 3},
      {"regtest ignores peers", {true, true, 4, 0, 500}, 3},
      {"lone main-network miner on an empty chain", {false, true, 0, 0, 0}, 12},
      {"lone node that does not mine", {false, false, 0, 0, 0}, 0},
      // h = 900 is unchanged from pass 2 on; the fifth unchanged pass is 6.
      {"stalled 40 below the best peer", {false, false, 2, 900, 940}, 8},
      {"stalled 49 below the best peer", {false, true, 2, 900, 949}, 8},
      {"stalled 50 below the best peer", {false, false, 2, 900, 950}, 0},
      {"at the best peer", {false, false, 1, 900, 900}, 3},
      {"above the best peer", {false, false, 1, 901, 900}, 3},
      {"peers without heights, empty chain", {false, false, 3, 0, 0}, 0},
      {"peers without heights, empty chain, mining", {false, true, 3, 0, 0}, 0},
      {"peers without heights, some blocks", {false, false, 3, 5, 0}, 3},
      {"no peers and no heights, some blocks", {false, false, 0, 5, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(CompletionPass(c.run), c.pass) << c.what;
}

TEST(CaughtUp, MovingTipResetsTheStall) {
  int stall = 0;
  // Four unchanged passes 40 below the peer, then a block arrives.
  EXPECT_FALSE(IsCaughtUp(false, false, 1, 900, 0, 1, 940, stall));
  for (int tick = 2; tick <= 5; ++tick) EXPECT_FALSE(IsCaughtUp(false, false, 1, 900, 900, tick, 940, stall));
  EXPECT_EQ(stall, 4);
  EXPECT_FALSE(IsCaughtUp(false, false, 1, 901, 900, 6, 940, stall));
  EXPECT_EQ(stall, 0);
  // The count starts over: five more unchanged passes are needed.
  for (int tick = 7; tick <= 10; ++tick) EXPECT_FALSE(IsCaughtUp(false, false, 1, 901, 901, tick, 940, stall));
  EXPECT_TRUE(IsCaughtUp(false, false, 1, 901, 901, 11, 940, stall));
}

TEST(CaughtUp, HugePeerHeightNeverWraps) {
  int stall = 10;
  EXPECT_FALSE(IsCaughtUp(false, false, 1, 900, 900, 20, uint64_t{1} << 63, stall));
  EXPECT_FALSE(IsCaughtUp(false, false, 1, 900, 900, 21, UINT64_MAX, stall));
}

}  // namespace
}  // namespace murn::cli
