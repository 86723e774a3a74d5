#include "core/connection_registry.h"

#include "core/compat_socket.h"

namespace murn::compat {

ConnectionRegistry::AddResult ConnectionRegistry::Add(int fd, size_t cap) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return AddResult::kClosed;
  if (fds_.size() >= cap) return AddResult::kFull;
  fds_.insert(fd);
  return AddResult::kAdded;
}

void ConnectionRegistry::Remove(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  fds_.erase(fd);
  // Notified under the lock: a waiter may destroy the registry as soon as it
  // sees the set empty, which it can only do after this lock is released.
  if (fds_.empty()) empty_.notify_all();
}

void ConnectionRegistry::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  for (int fd : fds_) ShutdownSocket(fd);
}

void ConnectionRegistry::WaitEmpty() {
  std::unique_lock<std::mutex> lock(mutex_);
  empty_.wait(lock, [this] { return fds_.empty(); });
}

size_t ConnectionRegistry::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fds_.size();
}

}  // namespace murn::compat
