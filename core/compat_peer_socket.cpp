/*
 * Wraps POSIX sockets for peer links: IPv4 dialing with a connect timeout and an optional local
 * address, accepting, and single sends and receives mapped to IoStatus. It also waits for
 * readiness, sets keepalive and buffer options, and parses addresses. Dial resolves, binds, runs a
 * non-blocking connect with poll, then restores blocking mode, so a later RecvSome blocks unless
 * the caller waits first.
 */
#include "core/compat_peer_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/compat_socket.h"

namespace murn::compat {

namespace {

IoResult Classify(ssize_t n) {
  if (n > 0) return {IoStatus::Ok, static_cast<size_t>(n)};
  if (n == 0) return {IoStatus::Closed, 0};
  return {IsTransientError(errno) ? IoStatus::Transient : IoStatus::Failed, 0};
}

WaitStatus Wait(int fd, short events, int timeout_ms) {
  if (fd < 0) return WaitStatus::Failed;
  pollfd p{};
  p.fd = fd;
  p.events = events;
  // A negative timeout polls once without waiting rather than blocking forever as poll would.
  int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
  if (r > 0) {
    // Hang-up and errors count as ready: the next call reports them.
    return WaitStatus::Ready;
  }
  if (r == 0) return WaitStatus::TimedOut;
  return errno == EINTR ? WaitStatus::Interrupted : WaitStatus::Failed;
}

bool SetBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Non-blocking connect plus poll, then back to blocking mode.
bool ConnectWithTimeout(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  if (!SetBlocking(fd, false)) return false;
  if (::connect(fd, addr, len) != 0) {
    // EINTR is treated like EINPROGRESS: the connect goes on in the background and the wait below
    // finishes it.
    if (errno != EINPROGRESS && errno != EINTR) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // A timeout of zero or less fails here unless connect finished at once.
      if (left.count() <= 0) return false;
      WaitStatus w = Wait(fd, POLLOUT, static_cast<int>(left.count()));
      if (w == WaitStatus::Interrupted) continue;
      if (w != WaitStatus::Ready) return false;
      break;
    }
    int err = 0;
    socklen_t err_len = sizeof err;
    // Writability only says the attempt ended; SO_ERROR tells whether it worked, so a refused
    // connection leaves err nonzero.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &err_len) != 0 || err != 0) return false;
  }
  return SetBlocking(fd, true);
}

int Dial(const std::string* local_ip, const std::string& host, uint16_t port, int timeout_ms) {
  addrinfo hints{};
  // IPv4 only, and only the first resolved address is tried.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &res) != 0 || !res) return INVALID_SOCKET_FD;
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  bool ok = fd >= 0;
  // The local address is bound before connect so the connection leaves from it; text that is not
  // dotted IPv4 fails the dial.
  if (ok && local_ip) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ok = ::inet_pton(AF_INET, local_ip->c_str(), &local.sin_addr) == 1 &&
         ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
  }
  ok = ok && ConnectWithTimeout(fd, res->ai_addr, res->ai_addrlen, timeout_ms);
  ::freeaddrinfo(res);
  if (!ok) {
    CloseSocket(fd);
    return INVALID_SOCKET_FD;
  }
  return fd;
}

}  // namespace

IoResult RecvSome(int fd, uint8_t* buf, size_t len) {
  if (fd < 0) return {IoStatus::Failed, 0};
  // No MSG_DONTWAIT: on a blocking socket this waits for data.
  return Classify(::recv(fd, buf, len, 0));
}

IoResult SendSome(int fd, const uint8_t* data, size_t len) {
  if (fd < 0) return {IoStatus::Failed, 0};
  ssize_t n = ::send(fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
  // Zero from send means nothing fit, not a closed peer, so it is kept away from Classify's
  // Closed.
  if (n == 0 && len > 0) return {IoStatus::Transient, 0};
  return Classify(n);
}

WaitStatus WaitReadable(int fd, int timeout_ms) { return Wait(fd, POLLIN, timeout_ms); }
WaitStatus WaitWritable(int fd, int timeout_ms) { return Wait(fd, POLLOUT, timeout_ms); }

int ConnectTcp(const std::string& host, uint16_t port, int timeout_ms) {
  return Dial(nullptr, host, port, timeout_ms);
}

int ConnectTcpFrom(const std::string& local_ip, const std::string& host, uint16_t port, int timeout_ms) {
  return Dial(&local_ip, host, port, timeout_ms);
}

int AcceptTcp(int listen_fd, std::string& remote_ip, uint16_t& remote_port) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  if (fd < 0) return INVALID_SOCKET_FD;
  remote_ip.clear();
  remote_port = 0;
  // A peer of another family leaves remote_ip empty and remote_port 0.
  if (addr.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) remote_ip = text;
    remote_port = ntohs(addr.sin_port);
  }
  return fd;
}

bool SetKeepAliveTiming(int fd, int idle_s, int interval_s, int probes) {
  int one = 1;
  // Stops at the first option that fails, leaving the ones before it set.
  return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle_s, sizeof idle_s) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval_s, sizeof interval_s) == 0 &&
         ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

std::array<uint8_t, 4> InetAddrBytes(const std::string& text) {
  in_addr_t a = ::inet_addr(text.c_str());  // network order: bytes in dotted order
  std::array<uint8_t, 4> out{};
  std::memcpy(out.data(), &a, 4);
  return out;
}

bool ParseIpv4(const std::string& text, std::array<uint8_t, 4>& out) {
  in_addr a{};
  // On failure out is left untouched.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  std::memcpy(out.data(), &a, 4);
  return true;
}

bool MakeSocketPair(int& a, int& b) {
  int fds[2];
  // a and b change only on success.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
  a = fds[0];
  b = fds[1];
  return true;
}

bool SetSendBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
}
bool SetRecvBuffer(int fd, int bytes) {
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

}  // namespace murn::compat
