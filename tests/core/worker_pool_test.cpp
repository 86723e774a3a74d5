// The worker pool's one promise: the lowest failing job, exactly, with every
// job below it run, whatever the pool size and the timing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/worker_pool.h"

namespace murn {
namespace {

TEST(WorkerPool, FindsTheLowestFailureAndRunsEveryJobBelowIt) {
  const struct {
    size_t n;
    std::set<size_t> failing;
    size_t want;
  } cases[] = {
      {0, {}, 0},           {1, {}, 1},         {1, {0}, 0},        {500, {}, 500},
      {500, {199}, 199},    {500, {0}, 0},      {500, {499}, 499},  {500, {450, 199, 300}, 199},
      {500, {1, 2, 3}, 1},  {2, {1}, 1},        {3, {2, 0}, 0},
  };
  for (size_t workers : {0, 1, 2, 8}) {
    WorkerPool pool(workers);
    for (const auto& c : cases) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> ran(c.n);
        const size_t got = pool.FirstFailure(c.n, [&](size_t i) {
          ran[i].fetch_add(1);
          if (i % 7 == 0) std::this_thread::yield();  // shuffle which thread meets which failure
          return c.failing.count(i) == 0;
        });
        ASSERT_EQ(got, c.want) << workers << " workers, n=" << c.n;
        for (size_t i = 0; i < c.n; ++i) {
          ASSERT_LE(ran[i].load(), 1) << "job " << i << " ran twice";
          if (i <= got) {
            ASSERT_EQ(ran[i].load(), 1) << "job " << i << " below the failure was not run";
          }
        }
      }
    }
  }
}

TEST(WorkerPool, SpreadsABatchOverItsThreads) {
  // Every job waits until two threads have held a job at once; a pool that
  // left the batch to the caller alone would never get there.
  WorkerPool pool(4);
  std::atomic<int> inside{0};
  std::atomic<bool> met{false};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const size_t got = pool.FirstFailure(64, [&](size_t) {
    inside.fetch_add(1);
    while (!met && std::chrono::steady_clock::now() < give_up) {
      if (inside.load() >= 2) met = true;
      std::this_thread::yield();
    }
    inside.fetch_sub(1);
    return true;
  });
  EXPECT_EQ(got, 64u);
  EXPECT_TRUE(met.load());
}

TEST(WorkerPool, ThrowingJobCountsAsItsFailureAndIsRethrown) {
  WorkerPool pool(8);
  auto throws_at = [](size_t bad, size_t returns_false_at) {
    return [=](size_t i) {
      if (i == bad) throw std::runtime_error("job " + std::to_string(i));
      return i != returns_false_at;
    };
  };
  EXPECT_THROW(pool.FirstFailure(300, throws_at(100, 300)), std::runtime_error);
  // A lower plain failure decides; the exception above it is not the answer.
  EXPECT_EQ(pool.FirstFailure(300, throws_at(200, 50)), 50u);
  // The pool stays usable.
  EXPECT_EQ(pool.FirstFailure(300, [](size_t i) { return i != 123; }), 123u);
}

TEST(WorkerPool, ConcurrentCallersEachGetTheirOwnAnswer) {
  // A second caller while a batch holds the pool runs its batch alone.
  WorkerPool pool(4);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (size_t t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const size_t bad = 10 + t * 37 + static_cast<size_t>(round);
        if (pool.FirstFailure(400, [bad](size_t i) { return i != bad; }) != bad) wrong.fetch_add(1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(WorkerPool, DestroysCleanlyStartedOrNot) {
  for (size_t workers : {1, 8}) {
    { WorkerPool never_used(workers); }
    auto pool = std::make_unique<WorkerPool>(workers);
    EXPECT_EQ(pool->FirstFailure(100, [](size_t) { return true; }), 100u);
    pool.reset();  // joins the threads: a hang here fails the test's time limit
  }
}

}  // namespace
}  // namespace murn
