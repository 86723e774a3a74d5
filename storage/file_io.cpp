/*
 * Appends bytes to a file and syncs them to disk, and reports a regular file's size, using plain
 * POSIX calls.
 */
#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace murn::db {

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    // An interrupted write is retried. A write that moves zero bytes counts as failure, so the
    // loop cannot spin forever.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

void AppendAndSync(const std::string& path, const Bytes& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("Cannot open block file: " + path);
  bool ok = WriteAll(fd, data.data(), data.size());
  ok = ok && ::fdatasync(fd) == 0;
  // close is called before ok is tested, so the descriptor is closed even after a failed write or
  // sync.
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("Cannot write block file: " + path);
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  // stat follows links; a directory or any other non-regular file gives nothing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace murn::db
