// The open connection sockets of one listener, so that stopping it can wake
// every connection thread (shutdown) and wait until the last one has left,
// and so that idle connections cannot keep every slot from new ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace murn::compat {

class ConnectionRegistry {
 public:
  enum class AddResult { kAdded, kFull, kClosed };

  // Registers fd unless Close() has run. When `cap` connections hold a
  // slot, the one open longest without a complete request is shut down
  // (its thread sees the stream end) and gives up its slot to fd; kFull
  // when every slot's request is complete, or when `cap` shut-down
  // connections are still on their way out.
  AddResult Add(int fd, size_t cap);
  // The request of fd has arrived in full: its slot is no longer taken
  // away for a new connection.
  void MarkRequestRead(int fd);
  // Deregisters fd; call before closing it, so neither Close() nor an
  // eviction ever shuts down a descriptor number that has been reused.
  void Remove(int fd);
  // Refuses further Add calls and shuts down every registered socket, which
  // ends blocking reads and writes on them.
  void Close();
  // Blocks until no socket is registered.
  void WaitEmpty();
  // Registered sockets, evicted ones that have not left yet included.
  size_t Count() const;
  size_t Evictions() const;

 private:
  struct Entry {
    uint64_t order = 0;  // registration order: lower is open longer
    bool request_read = false;
    bool evicted = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable empty_;
  std::unordered_map<int, Entry> fds_;
  uint64_t next_order_ = 0;
  size_t evicted_ = 0;  // entries of fds_ shut down and not yet removed
  size_t evictions_ = 0;
  bool closed_ = false;
};

}  // namespace murn::compat
