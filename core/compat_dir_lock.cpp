/*
 * Takes a non-blocking exclusive flock on the lock file and keeps its descriptor open for the
 * object's life; closing that descriptor in the destructor releases the lock.
 */
#include "core/compat_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace murn::compat {

DirectoryLock::DirectoryLock(const std::string& dir) {
  const std::string path = dir + "/.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = path + ": " + std::strerror(errno);
    return;
  }
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::Held;
    return;
  }
  const int err = errno;
  // Only EWOULDBLOCK means another holder; the descriptor is closed, so the destructor then does
  // nothing.
  state_ = err == EWOULDBLOCK ? State::InUse : State::Failed;
  error_ = path + ": " + std::strerror(err);
  ::close(fd_);
  fd_ = -1;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace murn::compat
