/*
 * Fills buffers with random bytes from the kernel's getrandom, unless a test function is
 * installed. A mutex guards that function, and every RandomBytes call checks it first.
 */
#include "core/compat_random.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace murn::compat {

namespace {

std::mutex g_seam_mutex;
std::function<bool(uint8_t*, size_t)> g_seam;

bool SystemRandom(uint8_t* out, size_t len) {
  while (len > 0) {
    // getrandom may return fewer bytes than asked, so the loop advances past what arrived and asks
    // again.
    ssize_t got = getrandom(out, len, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    len -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

bool RandomBytes(uint8_t* out, size_t len) {
  {
    std::lock_guard<std::mutex> lock(g_seam_mutex);
    if (g_seam) return g_seam(out, len);
  }
  return SystemRandom(out, len);
}

void SetRandomSourceForTesting(std::function<bool(uint8_t*, size_t)> source) {
  std::lock_guard<std::mutex> lock(g_seam_mutex);
  g_seam = std::move(source);
}

}  // namespace murn::compat
