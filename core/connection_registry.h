// The open connection sockets of one listener, so that stopping it can wake
// every connection thread (shutdown) and wait until the last one has left.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace murn::compat {

class ConnectionRegistry {
 public:
  enum class AddResult { kAdded, kFull, kClosed };

  // Registers fd unless `cap` connections are open or Close() has run.
  AddResult Add(int fd, size_t cap);
  // Deregisters fd; call before closing it, so Close() never shuts down a
  // descriptor number that has been reused.
  void Remove(int fd);
  // Refuses further Add calls and shuts down every registered socket, which
  // ends blocking reads and writes on them.
  void Close();
  // Blocks until no socket is registered.
  void WaitEmpty();
  size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_set<int> fds_;
  bool closed_ = false;
};

}  // namespace murn::compat
