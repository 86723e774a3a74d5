#include "core/compat_deadline_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace murn::compat {

namespace {

// Milliseconds left until the deadline for poll(): 0 once it has passed,
// rounded up so that a wait never ends just before the deadline.
int MillisLeft(SteadyTime deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

// Waits for `events` on fd. 1 ready, 0 deadline passed, -1 error.
int WaitFor(int fd, short events, SteadyTime deadline) {
  for (;;) {
    int ms = MillisLeft(deadline);
    if (ms == 0) return 0;
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r > 0) return 1;  // readiness, hang-up or error: the next call tells
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace

long RecvBefore(int fd, uint8_t* buf, size_t max, SteadyTime deadline) {
  for (;;) {
    int w = WaitFor(fd, POLLIN, deadline);
    if (w == 0) return RECV_TIMED_OUT;
    if (w < 0) return RECV_ERROR;
    ssize_t n = ::recv(fd, buf, max, MSG_DONTWAIT);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) return RECV_CLOSED;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
    return RECV_ERROR;
  }
}

bool SendAllBefore(int fd, const uint8_t* data, size_t len, SteadyTime deadline) {
  while (len > 0) {
    ssize_t sent = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      data += sent;
      len -= static_cast<size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (WaitFor(fd, POLLOUT, deadline) != 1) return false;
      continue;
    }
    return false;
  }
  return true;
}

void SendNoWait(int fd, const uint8_t* data, size_t len) {
  ssize_t r;
  do {
    r = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
}

}  // namespace murn::compat
