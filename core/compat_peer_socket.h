// Socket calls of the peer network beyond the basic layer: single reads and
// writes with a classified outcome, readiness waits, dialling with a connect
// time-out, accepting with the remote address, and TCP keep-alive timing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace murn::compat {

enum class IoStatus {
  Ok,         // `bytes` moved (more than 0)
  Closed,     // orderly close by the peer (read of 0 bytes)
  Transient,  // EAGAIN / EWOULDBLOCK / EINTR: try again
  Failed,     // any other error, ETIMEDOUT included (keep-alive gave up)
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  size_t bytes = 0;
};

// One recv() of at most `len` bytes.
IoResult RecvSome(int fd, uint8_t* buf, size_t len);
// One send() of at most `len` bytes that never blocks and never raises SIGPIPE.
IoResult SendSome(int fd, const uint8_t* data, size_t len);

enum class WaitStatus { Ready, TimedOut, Interrupted, Failed };
// poll() for readability (or hang-up) / writability, at most `timeout_ms`.
WaitStatus WaitReadable(int fd, int timeout_ms);
WaitStatus WaitWritable(int fd, int timeout_ms);

// Dials host:port over IPv4 (getaddrinfo, first result) with a connect
// time-out. Answers a blocking socket, or -1 when the name does not resolve,
// no socket can be made, the connection is refused or the time-out passes.
int ConnectTcp(const std::string& host, uint16_t port, int timeout_ms);

// Binds a fresh socket to a local IPv4 address (port 0) before dialling, so
// loopback tests can appear from 127.0.0.2 and the like. -1 on failure.
int ConnectTcpFrom(const std::string& local_ip, const std::string& host, uint16_t port, int timeout_ms);

// accept() that also reports the remote IPv4 address text and port. -1 on error.
int AcceptTcp(int listen_fd, std::string& remote_ip, uint16_t& remote_port);

// SO_KEEPALIVE with TCP_KEEPIDLE / TCP_KEEPINTVL / TCP_KEEPCNT.
bool SetKeepAliveTiming(int fd, int idle_s, int interval_s, int probes);

// The standard dotted-quad parser (inet_addr): the four address bytes in
// dotted order; a text it refuses gives 255.255.255.255 (INADDR_NONE).
std::array<uint8_t, 4> InetAddrBytes(const std::string& text);

// Strict dotted-quad IPv4 text (inet_pton) into its four bytes.
bool ParseIpv4(const std::string& text, std::array<uint8_t, 4>& out);

// A connected pair of stream sockets (AF_UNIX), for tests and benchmarks.
bool MakeSocketPair(int& a, int& b);

// Size of the kernel send / receive buffers, to fill a pipe on purpose.
bool SetSendBuffer(int fd, int bytes);
bool SetRecvBuffer(int fd, int bytes);

}  // namespace murn::compat
