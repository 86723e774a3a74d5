// A node committing blocks, killed with SIGKILL at random moments, restarts
// on a stored chain that is a prefix of what it committed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "kit/node_fixture.h"
#include "node/scenario.h"

namespace murn {
namespace {

// The number of fork-and-kill rounds; the final check wants more than two reported heights per
// round.
constexpr int kRounds = 6;

// What an unkilled reference node had at one height: the tip hash and the ledger text.
struct Reference {
  std::string hash;
  std::string ledgers;
};

TEST(NodeCrash, RestartAfterKillReplaysACommittedPrefix) {
  kit::ScratchDir dir("node-crash");
  kit::ScratchDir ref_dir("node-crash-ref");
  kit::TestNode ref(ref_dir.path());
  MurnNode& r = ref.Start(nodetest::ScenarioSeams());
  std::map<uint64_t, Reference> expected;
  // Mines scenario blocks on the reference until it reaches height, recording each one. The
  // comparisons below hold only if a scenario block at a given height matches on both nodes.
  auto extend_reference = [&](uint64_t height) {
    while (r.Chain().TipHeight() < height) {
      const Block b = nodetest::MineScenarioBlock(r);
      expected[b.height] = Reference{HashToHex(b.header.GetHash()), nodetest::LedgerText(r)};
    }
  };

  // A fixed seed, so the kill delays repeat from run to run.
  std::mt19937 rng(4242);
  uint64_t last_reported = 0;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child mines forever and writes each height to the pipe only after Mine returns. _exit
    // ends it without running the parent's destructors.
    if (pid == 0) {
      close(fds[0]);
      try {
        kit::ConsoleCapture quiet;
        kit::TestNode t(dir.path());
        MurnNode& n = t.Start(nodetest::ScenarioSeams());
        for (;;) {
          const uint64_t h = nodetest::MineScenarioBlock(n).height;
          if (write(fds[1], &h, sizeof h) != sizeof h) _exit(1);
        }
      } catch (...) {
        // Any exception exits with a status, which then fails the WIFSIGNALED check.
        _exit(2);
      }
    }
    // Closing the parent's write end lets the read loops see end of file once the child is dead.
    close(fds[1]);
    uint64_t h = 0;
    int reports = 0;
    // Waits for three reported heights before the kill window opens.
    for (; reports < 3 && read(fds[0], &h, sizeof h) == sizeof h; ++reports) last_reported = h;
    ASSERT_EQ(reports, 3) << "the child stopped early";
    // A random pause of up to 200 ms, so the kill lands at a different point each round.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 200'000)(rng)));
    kill(pid, SIGKILL);
    // Heights written before the kill were committed.
    while (read(fds[0], &h, sizeof h) == sizeof h) last_reported = h;
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

    kit::TestNode t(dir.path());
    MurnNode& n = t.Start(nodetest::ScenarioSeams());
    // The restart must log no mismatch between what is stored and what is replayed.
    EXPECT_EQ(t.err().find("mismatch"), std::string::npos) << "round " << round << t.err();
    const uint64_t tip = n.Chain().TipHeight();
    // Each reported height was already committed, so the restarted tip cannot be lower.
    ASSERT_GE(tip, last_reported) << "round " << round;
    extend_reference(tip);
    EXPECT_EQ(HashToHex(n.Chain().Tip().header.GetHash()), expected.at(tip).hash) << "round " << round;
    EXPECT_EQ(nodetest::LedgerText(n), expected.at(tip).ledgers) << "round " << round;
  }
  EXPECT_GT(last_reported, static_cast<uint64_t>(2 * kRounds));
}

}  // namespace
}  // namespace murn
