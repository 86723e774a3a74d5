#include "core/compat_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/compat_random.h"
#include "core/hex.h"

namespace murn::compat {

namespace {

std::string Reason(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A name beside the target that no other writer picks: random when the
// system generator answers, else process id and a counter.
std::string TemporaryName(const std::string& path) {
  static std::atomic<uint64_t> counter{0};
  uint8_t r[8];
  std::string tag;
  if (RandomBytes(r, sizeof r)) {
    tag = BytesToHex(r, sizeof r);
  } else {
    tag = std::to_string(static_cast<long long>(getpid())) + "-" + std::to_string(counter.fetch_add(1));
  }
  return path + ".tmp-" + tag;
}

// Keeps errno as the cause for the caller.
bool Fail(std::string* error, std::string reason) {
  const int err = errno;
  if (error) *error = std::move(reason);
  errno = err;
  return false;
}

}  // namespace

void RestrictFileToOwner(const std::string& path) { ::chmod(path.c_str(), 0600); }

bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t len, uint32_t mode, std::string* error,
                     IfExists if_exists) {
  if (path.empty() || path.back() == '/') {
    errno = EINVAL;
    return Fail(error, "not a file path: " + path);
  }

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    tmp = TemporaryName(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return Fail(error, Reason("cannot create", tmp, errno));

  auto abandon = [&](const char* what) {
    int err = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    errno = err;
    return Fail(error, Reason(what, tmp, err));
  };

  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("cannot write");
    }
    if (n == 0) {
      errno = EIO;
      return abandon("cannot write");
    }
    data += n;
    len -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("cannot sync");
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon("cannot close");
  const bool placed = if_exists == IfExists::Refuse ? ::link(tmp.c_str(), path.c_str()) == 0
                                                     : ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!placed) {
    int err = errno;
    ::unlink(tmp.c_str());
    errno = err;
    return Fail(error, Reason(if_exists == IfExists::Refuse ? "cannot create" : "cannot replace", path, err));
  }
  // A link leaves the temporary's name behind.
  if (if_exists == IfExists::Refuse) ::unlink(tmp.c_str());

  // The rename is only durable once the folder entry is on disk.
  std::string folder = FolderOf(path);
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return Fail(error, Reason("written, but cannot open folder", folder, errno));
  int synced = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  errno = err;
  // Some file systems cannot sync a folder (EINVAL); nothing more can be done there.
  if (synced != 0 && err != EINVAL) return Fail(error, Reason("written, but cannot sync folder", folder, err));
  return true;
}

}  // namespace murn::compat
