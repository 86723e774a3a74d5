// Socket reads and writes bounded by a point in time, so that a slow or silent
// client can hold a connection thread no longer than its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace murn::compat {

using SteadyTime = std::chrono::steady_clock::time_point;

// Outcome of RecvBefore: bytes received (> 0), or one of these.
inline constexpr long RECV_CLOSED = 0;     // peer closed its side (or shutdown)
inline constexpr long RECV_ERROR = -1;     // socket error
inline constexpr long RECV_TIMED_OUT = -2;  // deadline passed with nothing new

// Waits until data arrives or the deadline passes, then receives at most `max`
// bytes once.
long RecvBefore(int fd, uint8_t* buf, size_t max, SteadyTime deadline);

// Sends the whole buffer, waiting for room in the socket's send queue until
// the deadline. False when the deadline passes or the socket fails.
bool SendAllBefore(int fd, const uint8_t* data, size_t len, SteadyTime deadline);

// One send that never blocks; whatever does not fit at once is dropped.
void SendNoWait(int fd, const uint8_t* data, size_t len);

}  // namespace murn::compat
