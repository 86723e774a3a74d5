/*
 * Thin wrappers over POSIX IPv4 TCP sockets. The option setters share two helpers, ListenTcp
 * builds a bound listener, SendAll loops until the buffer is gone, and PeerAddress formats the
 * remote end. Descriptors are plain ints, with -1 meaning none.
 */
#include "core/compat_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace murn::compat {

namespace {

bool SetTimeout(int fd, int option, uint32_t millis) {
  timeval tv{};
  // Splits milliseconds into a timeval: 2500 gives 2 s and 500000 µs; 0 gives a zero timeval,
  // which turns the time-out off.
  tv.tv_sec = static_cast<time_t>(millis / 1000);
  tv.tv_usec = static_cast<suseconds_t>((millis % 1000) * 1000);
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

bool SetFlag(int fd, int level, int option) {
  int one = 1;
  return setsockopt(fd, level, option, &one, sizeof one) == 0;
}

}  // namespace

void InitNetwork() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls set the disposition only once.
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void CloseSocket(int fd) {
  if (fd >= 0) ::close(fd);
}

void ShutdownSocket(int fd) {
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool SetRecvTimeout(int fd, uint32_t millis) { return SetTimeout(fd, SO_RCVTIMEO, millis); }
bool SetSendTimeout(int fd, uint32_t millis) { return SetTimeout(fd, SO_SNDTIMEO, millis); }
bool SetReuseAddress(int fd) { return SetFlag(fd, SOL_SOCKET, SO_REUSEADDR); }
bool SetKeepAlive(int fd) { return SetFlag(fd, SOL_SOCKET, SO_KEEPALIVE); }
bool SetNoDelay(int fd) { return SetFlag(fd, IPPROTO_TCP, TCP_NODELAY); }

int ListenTcp(const std::string& host, uint16_t port, int backlog) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // Only a literal dotted IPv4 address is accepted; a host name fails here before any socket
  // exists.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return INVALID_SOCKET_FD;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return INVALID_SOCKET_FD;
  // Set before bind so a restart can rebind a port whose old connections linger in TIME_WAIT; a
  // failure here is ignored.
  SetReuseAddress(fd);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
    const int err = errno;  // the caller may report why
    ::close(fd);
    errno = err;
    return INVALID_SOCKET_FD;
  }
  return fd;
}

uint16_t BoundPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd < 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

bool IsTransientError(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

bool SendAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    // send may move fewer bytes than asked, so the pointer and count advance by what went out;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
    ssize_t sent = ::send(fd, data, len, MSG_NOSIGNAL);
    if (sent < 0) {
      // EINTR retries at once; a send time-out (EAGAIN) ends the attempt.
      if (errno == EINTR) continue;
      return false;
    }
    data += sent;
    len -= static_cast<size_t>(sent);
  }
  return true;
}

std::string PeerAddress(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // A peer that is not IPv4 also gives "", since only sockaddr_in is read.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) return "";
  return text;
}

}  // namespace murn::compat
