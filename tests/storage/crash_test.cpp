// Writers killed with SIGKILL at random moments leave stores that reopen
// consistent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/hash.h"
#include "core/hex.h"
#include "kit/scratch_dir.h"
#include "kit/storage_blocks.h"
#include "storage/murn_db.h"
#include "storage/storage_engine.h"

namespace murn {
namespace {

// Record tag given to every StorageEngine here; the index check reads it back from the 8 bytes
// that come before each payload.
constexpr uint32_t kTag = 0x724D524E;
constexpr int kRounds = 6;

// Runs `body(progress_fd)` in a child process, waits until the child has
// reported `warmup` units of work (one byte each on the pipe), then kills
// it after a random pause, mid-write as often as not.
template <typename Body>
void RunAndKill(std::mt19937& rng, int warmup, Body body) {
  // The child writes one byte to the pipe for each finished unit; the parent counts those bytes to
  // know real work is done before it picks a moment to kill.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    // _exit instead of exit, so the forked copy runs none of the test framework's exit handlers.
    try {
      body(fds[1]);
    } catch (...) {
      _exit(2);
    }
    _exit(0);
  }
  close(fds[1]);
  char c;
  // If the child dies early, its pipe end closes, read returns 0 and the loop stops short; the
  // WIFSIGNALED check then fails.
  for (int i = 0; i < warmup && read(fds[0], &c, 1) == 1; ++i) {
  }
  // A pause of 0 to 30 ms before SIGKILL.
  std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(rng)));
  kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The body loops forever, so any normal exit, with code 1, 2 or 3, means the child failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";
}

void Report(int fd) {
  char c = 1;
  // A failed write means the parent is gone, so the child exits with status 1.
  if (write(fd, &c, 1) != 1) _exit(1);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(CrashConsistency, FlatFileWriter) {
  kit::ScratchDir dir("murn-crash");
  std::mt19937 rng(12345);
  uint64_t seed = 1;
  size_t total = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Each child reopens the same directory, so every round appends to what earlier rounds left.
    RunAndKill(rng, 2, [&](int progress) {
      StorageEngine s(dir / "blocks", kTag);
      s.Initialize();
      // Seeded from a counter that grows each round, so each round writes different sizes and
      // bytes.
      std::mt19937 child_rng(static_cast<uint32_t>(seed));
      for (uint64_t i = 0;; ++i) {
        Bytes bytes(std::uniform_int_distribution<size_t>(1, 3000)(child_rng));
        for (auto& b : bytes) b = static_cast<uint8_t>(child_rng());
        // The height is the current entry count, so heights keep climbing across rounds.
        s.WriteBlockBytes(HashToHex(Hash256d(bytes)), s.entries_.size(), 0, 0, bytes);
        Report(progress);
      }
    });
    ++seed;

    // The index parses whole, and every record it names is intact.
    const std::string index = ReadAll(dir / "blocks/index/block_index.dat");
    // A torn final line would leave the index without a trailing newline.
    ASSERT_TRUE(index.empty() || index.back() == '\n') << "round " << round;
    std::istringstream lines(index);
    std::string line;
    size_t count = 0;
    while (std::getline(lines, line)) {
      auto e = ParseIndexLine(line);
      ASSERT_TRUE(e) << "round " << round << ": " << line;
      ++count;
      const std::string file = ReadAll(dir / "blocks/blocks/blk00000.dat");
      // Tag and size take the 8 bytes before a payload, so no payload starts before offset 8, and
      // each one must end inside the data file.
      ASSERT_GE(e->offset, 8u);
      ASSERT_LE(e->offset + e->size, file.size());
      const auto* p = reinterpret_cast<const uint8_t*>(file.data() + e->offset);
      EXPECT_EQ(ReadU32LE(p - 8), kTag);
      EXPECT_EQ(ReadU32LE(p - 4), e->size);
      EXPECT_EQ(HashToHex(Hash256d(p, e->size)), e->hash);
    }

    StorageEngine s(dir / "blocks", kTag);
    s.Initialize();
    // Reopening must load exactly the records that parsed, and no others.
    EXPECT_EQ(s.entries_.size(), count);
    total = count;
    const uint64_t end = std::filesystem::file_size(dir / "blocks/blocks/blk00000.dat");
    EXPECT_EQ(s.file_size_, end);
    Bytes probe{static_cast<uint8_t>(round), 1, 2, 3};
    const std::string hex = HashToHex(Hash256d(probe));
    s.WriteBlockBytes(hex, 1'000'000 + round, 0, 0, probe);
    // The next record's header goes at the old end of the file and its payload 8 bytes later: for
    // a 5000-byte file, the probe sits at 5008.
    EXPECT_EQ(s.entries_.at(hex).offset, end + 8) << "round " << round;
  }
  EXPECT_GE(total, static_cast<size_t>(3 * kRounds));
}

TEST(CrashConsistency, CommitOrderWriter) {
  kit::ScratchDir dir("murn-crash");
  std::mt19937 rng(777);
  uint64_t heights_seen = 0;
  for (int round = 0; round < kRounds; ++round) {
    RunAndKill(rng, 2, [&](int progress) {
      db::MurnDB db(dir / "db");
      auto tip = db.ReadChainTip();
      // Resumes one above the stored tip, or starts at height 0 in the first round.
      uint64_t h = tip ? tip->height + 1 : 0;
      Bytes32 prev = tip ? *TryParseHash(tip->tip_hex) : Bytes32{};
      std::vector<UTXO> spendable;
      for (;; ++h) {
        kit::BlockChanges c = kit::MakeStorageBlock(prev, h, 400, &spendable);
        prev = c.block.header.GetHash();
        // Block, UTXO changes and height index are stored before the tip, so a tip on disk should
        // point at work already written.
        if (!(db.StoreBlock(c.block) && db.StoreUtxoChanges(c.created, c.spent) &&
              db.WriteBlockIndex(HashToHex(prev), h, c.block.header.bits) &&
              db.WriteChainTip(prev, h, h * 1000))) {
          _exit(3);
        }
        // Eight created outputs become coins that later blocks can spend.
        spendable.insert(spendable.end(), c.created.begin(), c.created.begin() + 8);
        Report(progress);
      }
    });

    db::MurnDB db(dir / "db");
    std::optional<db::ChainTip> tip;
    // Reading must not throw on whatever the kill left; with no tip, the kill came before the
    // first commit and the round is skipped.
    ASSERT_NO_THROW(tip = db.ReadChainTip()) << "round " << round;
    if (!tip) continue;
    // The writer passed h * 1000 with each tip, so a tip at height 7 must show 7000.
    EXPECT_EQ(tip->supply, tip->height * 1000);
    Bytes32 prev{};
    // Walks from height 0 up to the tip. Each block must be stored, decode to exactly its bytes,
    // hash to the indexed hash and name the previous block's hash, with an empty Bytes32 at height
    // 0.
    for (uint64_t i = 0; i <= tip->height; ++i) {
      auto hex = db.ReadHashAtHeight(i);
      ASSERT_TRUE(hex) << "round " << round << " height " << i;
      auto bytes = db.ReadBlock(*TryParseHash(*hex));
      ASSERT_TRUE(bytes) << "round " << round << " height " << i;
      Block b;
      ASSERT_EQ(Block::Deserialize(*bytes, 0, b), bytes->size());
      ASSERT_EQ(HashToHex(b.header.GetHash()), *hex);
      EXPECT_EQ(b.header.prev_hash, prev) << "height " << i;
      prev = b.header.GetHash();
      if (i == tip->height) {
        EXPECT_EQ(tip->tip_hex, *hex);
      }
    }
    heights_seen = tip->height;
  }
  // The last round's tip must be at least kRounds high.
  EXPECT_GE(heights_seen, static_cast<uint64_t>(kRounds));
}

}  // namespace
}  // namespace murn
