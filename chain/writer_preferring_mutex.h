// Reader-writer lock that lets a waiting writer in before new readers.
// libstdc++'s std::shared_mutex lets readers keep coming while a writer
// waits, so a steady stream of queries could hold block acceptance off
// indefinitely. Same interface as std::shared_mutex; not recursive: a thread
// must not take it shared twice, since a writer queued between the two
// would deadlock them both.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace murn {

class WriterPreferringMutex {
 public:
  WriterPreferringMutex() = default;
  WriterPreferringMutex(const WriterPreferringMutex&) = delete;
  WriterPreferringMutex& operator=(const WriterPreferringMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  std::mutex m_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  uint32_t readers_ = 0;          // holding the lock shared
  uint32_t waiting_writers_ = 0;  // queued for the exclusive lock
  bool writer_ = false;           // the exclusive lock is held
};

}  // namespace murn
