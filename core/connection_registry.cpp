#include "core/connection_registry.h"

#include "core/compat_socket.h"

namespace murn::compat {

ConnectionRegistry::AddResult ConnectionRegistry::Add(int fd, size_t cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return AddResult::kClosed;
  if (fds_.size() - evicted_ >= cap) {
    // Bounded threads: evicted connections leave within moments, but a
    // flood must not pile them up.
    if (evicted_ >= cap) return AddResult::kFull;
    Entry* oldest = nullptr;
    int oldest_fd = -1;
    for (auto& [open_fd, entry] : fds_) {
      if (entry.request_read || entry.evicted) continue;
      if (oldest == nullptr || entry.order < oldest->order) {
        oldest = &entry;
        oldest_fd = open_fd;
      }
    }
    if (oldest == nullptr) return AddResult::kFull;
    oldest->evicted = true;
    ++evicted_;
    ++evictions_;
    ShutdownSocket(oldest_fd);
  }
  fds_[fd] = Entry{next_order_++, false, false};
  return AddResult::kAdded;
}

void ConnectionRegistry::MarkRequestRead(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = fds_.find(fd);
  if (it != fds_.end()) it->second.request_read = true;
}

void ConnectionRegistry::Remove(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = fds_.find(fd);
  if (it == fds_.end()) return;
  if (it->second.evicted) --evicted_;
  fds_.erase(it);
  // Notified under the lock: a waiter may destroy the registry as soon as it
  // sees the set empty, which it can only do after this lock is released.
  if (fds_.empty()) empty_.notify_all();
}

void ConnectionRegistry::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (const auto& entry : fds_) ShutdownSocket(entry.first);
}

void ConnectionRegistry::WaitEmpty() {
  std::unique_lock<std::mutex> lock(mutex_);
  empty_.wait(lock, [this] { return fds_.empty(); });
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fds_.size();
}

size_t ConnectionRegistry::Evictions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return evictions_;
}

}  // namespace murn::compat
