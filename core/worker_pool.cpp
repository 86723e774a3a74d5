#include "core/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace murn {
namespace {

// How long a thread watches for the next batch before it sleeps.
constexpr std::chrono::microseconds kWatch{500};

}  // namespace

WorkerPool::WorkerPool(size_t workers) : workers_(std::max<size_t>(1, workers)) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::StartThreads() {
  threads_.reserve(workers_ - 1);
  try {
    while (threads_.size() < workers_ - 1) threads_.emplace_back([this] { Loop(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked: the caller's share of each batch grows.
  }
}

void WorkerPool::Loop() {
  uint64_t seen = 0;
  for (;;) {
    const auto watch_until = std::chrono::steady_clock::now() + kWatch;
    while (generation_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < watch_until) {
      std::this_thread::yield();
    }
    std::unique_lock lock(mu_);
    wake_.wait(lock, [&] { return stop_ || generation_.load(std::memory_order_relaxed) != seen; });
    if (stop_) return;
    seen = generation_.load(std::memory_order_relaxed);
    Batch* b = open_;
    if (b == nullptr) continue;  // woken after that batch had ended
    b->joined.fetch_add(1, std::memory_order_relaxed);
    lock.unlock();
    Work(*b);
    b->joined.fetch_sub(1, std::memory_order_release);
  }
}

void WorkerPool::Work(Batch& b) {
  for (;;) {
    // Numbers are handed out in rising order, so every job below a failure
    // has been taken before it and none of them is skipped.
    const size_t i = b.next.fetch_add(1, std::memory_order_relaxed);
    if (i >= b.n || i > b.failed.load(std::memory_order_relaxed)) return;
    bool ok = false;
    try {
      ok = (*b.job)(i);
    } catch (...) {
      std::lock_guard lock(mu_);
      if (i < b.error_at) {
        b.error = std::current_exception();
        b.error_at = i;
      }
    }
    if (ok) continue;
    size_t cur = b.failed.load(std::memory_order_relaxed);
    while (i < cur && !b.failed.compare_exchange_weak(cur, i, std::memory_order_relaxed)) {
    }
  }
}

size_t WorkerPool::FirstFailure(size_t n, const std::function<bool(size_t)>& job) {
  Batch b;
  b.job = &job;
  b.n = n;
  std::unique_lock batch(batch_mu_, std::defer_lock);
  const bool shared = workers_ > 1 && n > 1 && batch.try_lock();
  if (shared) {
    if (threads_.empty()) StartThreads();
    {
      std::lock_guard lock(mu_);
      open_ = &b;
      generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
  }
  Work(b);
  if (shared) {
    {
      std::lock_guard lock(mu_);
      open_ = nullptr;
    }
    // What is left is at most one job per thread.
    while (b.joined.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  const size_t first = std::min(b.failed.load(), n);
  if (b.error && b.error_at == first) std::rethrow_exception(b.error);
  return first;
}

}  // namespace murn
