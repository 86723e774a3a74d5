// The chain's reader-writer lock and the ordered delivery of commits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "chain/commit_sequencer.h"
#include "chain/writer_preferring_mutex.h"

namespace murn {
namespace {

TEST(WriterPreferringMutexTest, ExcludesWritersFromReadersAndEachOther) {
  WriterPreferringMutex mu;
  int value = 0;  // guarded by mu; read twice by readers to spot torn updates
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    // Writers read and then write without atomics, so two writers inside at once would lose
    // increments and leave value under 3 × 2000 = 6000.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_lock lk(mu);
        int v = value;
        value = v + 1;
      }
    });
    // A reader yields between two reads, and a writer getting in during that gap would change
    // value and set torn.
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::shared_lock lk(mu);
        int a = value;
        std::this_thread::yield();
        if (value != a) torn = true;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 6000);
  EXPECT_FALSE(torn);
}

TEST(WriterPreferringMutexTest, WriterGetsInWhileReadersKeepComing) {
  WriterPreferringMutex mu;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        std::shared_lock lk(mu);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  // With overlapping readers a reader-preferring lock never lets this in.
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    std::unique_lock lk(mu);
  }
  auto took = std::chrono::steady_clock::now() - start;
  stop = true;
  for (auto& t : readers) t.join();
  // The ten-second bound is loose: it catches a writer starved by overlapping readers, not
  // ordinary slowness.
  EXPECT_LT(took, std::chrono::seconds(10));
}

TEST(WriterPreferringMutexTest, TryLockRespectsHolders) {
  WriterPreferringMutex mu;
  // Two shared holders may coexist while an exclusive try fails, and once both release, an
  // exclusive holder shuts out a shared try.
  ASSERT_TRUE(mu.try_lock_shared());
  EXPECT_FALSE(mu.try_lock());
  EXPECT_TRUE(mu.try_lock_shared());
  mu.unlock_shared();
  mu.unlock_shared();
  ASSERT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

TEST(CommitSequencerTest, DeliversOneAtATimeInTicketOrder) {
  CommitSequencer seq;
  std::mutex commit_lock;  // stands in for the chain's write lock
  std::mutex out_mu;
  std::vector<uint64_t> delivered;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        CommitSequencer::Ticket ticket;
        {
          // Tickets are taken under this lock, so their numbers follow lock order, as commits
          // under a write lock would.
          std::lock_guard lk(commit_lock);
          ticket = seq.Take();
        }
        if ((i + t) % 7 == 0) continue;  // dropped without delivering anything
        ticket.Wait();
        // More than one thread past Wait at the same time means two deliveries overlapped.
        if (inside.fetch_add(1) != 0) overlapped = true;
        {
          std::lock_guard lk(out_mu);
          delivered.push_back(ticket.Number());
        }
        if (i % 5 == 0) std::this_thread::yield();
        inside.fetch_sub(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  // Sorted output means turns pass in ticket order even over dropped tickets, which must hand
  // their turn on or later waiters would hang.
  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
  // Of 6 × 50 = 300 tickets, 43 meet (i + t) % 7 == 0 and are dropped, leaving 257 deliveries.
  EXPECT_GT(delivered.size(), 200u);
}

TEST(CommitSequencerTest, ThrowingDeliveryPassesTheTurnOn) {
  CommitSequencer seq;
  auto first = seq.Take();
  auto second = seq.Take();
  std::thread later([&] { second.Wait(); });
  try {
    // Moving first into mine makes its destruction happen while the exception unwinds out of the
    // try block.
    auto mine = std::move(first);
    mine.Wait();
    throw std::runtime_error("hook failed");
  } catch (const std::runtime_error&) {
  }
  later.join();  // would hang if the throwing path kept the turn
  SUCCEED();
}

}  // namespace
}  // namespace murn
