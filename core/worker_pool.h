// A fixed set of threads that, together with the calling thread, runs the
// numbered jobs of one batch and finds the lowest-numbered job that fails.
// The threads start with the first batch that can use them and stay until
// the pool is destroyed. Between batches a thread first watches for the
// next one for a short while, so that back-to-back batches (one block's
// checks after another's) start without a sleep and a wake-up, then sleeps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace murn {

class WorkerPool {
 public:
  // `workers` counts the calling thread; 0 is taken as 1, which runs every
  // batch on the caller alone.
  explicit WorkerPool(size_t workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t Workers() const { return workers_; }

  // Runs job(0) … job(n − 1), handing out the lowest numbers first, and
  // returns the lowest i for which job(i) returned false (n when none did).
  // Jobs numbered above a failure already found may be left unrun; every
  // job below the returned one has run. An exception from a job counts as
  // its failure and is rethrown here once the batch has ended. While
  // another thread's batch holds the pool, this one runs on the caller.
  size_t FirstFailure(size_t n, const std::function<bool(size_t)>& job);

 private:
  struct Batch {
    const std::function<bool(size_t)>* job = nullptr;
    size_t n = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> failed{SIZE_MAX};
    std::exception_ptr error;  // the lowest-numbered failing job's, under mu_
    size_t error_at = SIZE_MAX;
    // Worker threads inside the batch: raised under mu_ while the batch is
    // open, lowered by each as its last touch of the batch.
    std::atomic<size_t> joined{0};
  };

  void Work(Batch& b);
  void Loop();
  void StartThreads();

  const size_t workers_;
  // Held by the batch in progress.
  std::mutex batch_mu_;
  std::mutex mu_;
  std::condition_variable wake_;
  Batch* open_ = nullptr;  // the batch threads may still join, under mu_
  // Raised under mu_ when a batch opens.
  std::atomic<uint64_t> generation_{0};
  bool stop_ = false;  // under mu_
  std::vector<std::thread> threads_;
};

}  // namespace murn
