#include "core/worker_pool.h"

#include <algorithm>
#include <system_error>

namespace murn {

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
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    Batch* b = open_;
    if (b == nullptr) continue;  // woken after that batch had ended
    ++b->joined;
    lock.unlock();
    Work(*b);
    lock.lock();
    if (--b->joined == 0) left_.notify_all();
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
      ++generation_;
    }
    wake_.notify_all();
  }
  Work(b);
  if (shared) {
    std::unique_lock lock(mu_);
    open_ = nullptr;
    left_.wait(lock, [&] { return b.joined == 0; });
  }
  const size_t first = std::min(b.failed.load(), n);
  if (b.error && b.error_at == first) std::rethrow_exception(b.error);
  return first;
}

}  // namespace murn
