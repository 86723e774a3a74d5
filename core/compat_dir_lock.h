// One process per data directory: an exclusive advisory lock on
// "<dir>/.lock", held for as long as the object lives (the kernel drops it
// when the process ends, however it ends).
#pragma once

#include <string>

namespace murn::compat {

class DirectoryLock {
 public:
  enum class State { Held, InUse, Failed };

  // Creates "<dir>/.lock" (0600) when missing and tries to lock it without
  // waiting. The directory must exist.
  explicit DirectoryLock(const std::string& dir);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  State state() const { return state_; }
  // The system's reason when state() is Failed.
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  State state_ = State::Failed;
  std::string error_;
};

}  // namespace murn::compat
