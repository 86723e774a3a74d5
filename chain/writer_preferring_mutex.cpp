/*
 * Builds a writer-preferring reader-writer lock from one mutex and two condition variables. A
 * queued writer, counted in waiting_writers_, keeps new readers out. Whoever releases last wakes a
 * waiting writer first, and wakes the readers only when no writer waits.
 */
#include "chain/writer_preferring_mutex.h"

namespace murn {

void WriterPreferringMutex::lock() {
  std::unique_lock lk(m_);
  ++waiting_writers_;
  writers_cv_.wait(lk, [&] { return !writer_ && readers_ == 0; });
  --waiting_writers_;
  writer_ = true;
}

bool WriterPreferringMutex::try_lock() {
  std::lock_guard lk(m_);
  if (writer_ || readers_ != 0) return false;
  writer_ = true;
  return true;
}

void WriterPreferringMutex::unlock() {
  std::lock_guard lk(m_);
  writer_ = false;
  if (waiting_writers_ != 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

void WriterPreferringMutex::lock_shared() {
  std::unique_lock lk(m_);
  readers_cv_.wait(lk, [&] { return !writer_ && waiting_writers_ == 0; });
  ++readers_;
}

bool WriterPreferringMutex::try_lock_shared() {
  std::lock_guard lk(m_);
  if (writer_ || waiting_writers_ != 0) return false;
  ++readers_;
  return true;
}

void WriterPreferringMutex::unlock_shared() {
  std::lock_guard lk(m_);
  // Only the last reader out can let a writer in, so earlier ones skip the wakeup.
  if (--readers_ == 0 && waiting_writers_ != 0) writers_cv_.notify_one();
}

}  // namespace murn
