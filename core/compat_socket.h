// POSIX socket layer: the few calls the peer server, the RPC listener and the
// explorer need, so that none of them touches the socket API directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace murn::compat {

inline constexpr int INVALID_SOCKET_FD = -1;

// Once per process: ignores SIGPIPE (every send also passes MSG_NOSIGNAL).
void InitNetwork();

void CloseSocket(int fd);
// shutdown(SHUT_RDWR): on Linux only this wakes a thread blocked in
// accept() or recv() on the socket; close() does not.
void ShutdownSocket(int fd);

bool SetRecvTimeout(int fd, uint32_t millis);
bool SetSendTimeout(int fd, uint32_t millis);
bool SetReuseAddress(int fd);
bool SetKeepAlive(int fd);
bool SetNoDelay(int fd);

// TCP listener on host:port ("0.0.0.0" for every interface, "127.0.0.1" for
// loopback only); port 0 picks a free port. Answers the socket or -1, with
// errno telling why.
int ListenTcp(const std::string& host, uint16_t port, int backlog);
// The local port a socket is bound to, 0 when unknown.
uint16_t BoundPort(int fd);

// Errors that only mean "try again": EAGAIN, EWOULDBLOCK, EINTR.
bool IsTransientError(int err);

// Sends the whole buffer (MSG_NOSIGNAL), retrying EINTR; a time-out set on the
// socket ends it (EAGAIN). False on any error.
bool SendAll(int fd, const uint8_t* data, size_t len);

// Text of the peer's IPv4 address ("a.b.c.d") for an accepted socket, "" if unknown.
std::string PeerAddress(int fd);

}  // namespace murn::compat
