// One peer's TCP socket, moving whole frames across it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "net/outgoing_queue.h"
#include "net/p2p_message.h"

namespace murn::net {

struct ConnectionTiming {
  // RecvMessage gives the idle message once this passes without a whole header.
  std::chrono::milliseconds header_wait{5'000};
  // A payload must be complete this long after its header.
  int payload_timeout_ms = 30'000;
  // Send gives up (and marks the connection closed) after this; the
  // sender of queued frames once nothing moved for this long.
  std::chrono::milliseconds send_deadline{10'000};
  // Bytes of queued frames past which the peer is dropped.
  uint64_t queue_limit_bytes = 32ull << 20;
};

// Why the last RecvMessage gave an empty result.
enum class RecvFailure { None, Closed, WrongMagic, TooLong, OverCap, PayloadTimeout, BadChecksum };

// Bytes asked of one read of a payload; the payload buffer grows by at most
// this much ahead of the bytes actually received.
inline constexpr size_t RECV_CHUNK = 64 * 1024;

inline int64_t SteadyNanos(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

class Connection {
 public:
  // Takes ownership of `sock`; closes it when destroyed.
  Connection(int sock, std::string host, uint16_t port, bool inbound);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Writes the whole frame, after the frames queued before it, or gives up
  // once nothing moved for the send deadline; a failure clears connected_.
  // Any thread may call it; it waits for its own frame only.
  void Send(const P2PMessage& message);
  // Hands the frame to the connection's own sender and returns at once; for
  // broadcasts, which must not wait on any one peer. A peer whose queue
  // would pass its bound is dropped (false).
  bool Post(SharedFrame frame);
  uint64_t QueuedBytes() const { return outgoing_.QueuedBytes(); }

  // Reads one frame (only the connection's own peer thread calls it). Empty
  // when the peer must be dropped; a message with an empty command when no
  // whole header arrived within the header wait and the connection is open.
  // Header bytes that arrived are kept for the next call.
  std::optional<P2PMessage> RecvMessage(uint32_t magic);

  // True once exactly `size` bytes are in `buffer`; false on time-out, close
  // or error.
  bool RecvExact(uint8_t* buffer, uint64_t size, int timeout_ms);

  bool IsOpen() const { return connected_.load() && sock_.load() >= 0; }
  // Marks the connection closed and wakes any thread blocked on the socket.
  // The descriptor stays allocated until destruction, so no live thread can
  // see it reused.
  void Shutdown();

  RecvFailure LastFailure() const { return last_failure_; }
  // Capacity of the payload buffer of a frame being read, for observing the
  // growth bound; 0 between frames.
  size_t PendingPayloadCapacity() const { return pending_capacity_.load(); }

  // Raises peer_height_ to `height` when that is larger.
  void RaisePeerHeight(uint64_t height);

  std::atomic<int> sock_;
  const std::string host_;
  const uint16_t port_;
  std::atomic<bool> connected_{true};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint64_t> bytes_recv_{0};
  const bool inbound_;
  std::mutex send_mutex_;
  // Highest chain height this peer announced or delivered.
  std::atomic<uint64_t> peer_height_{0};
  // Set before the connection is shared; tests shorten it.
  ConnectionTiming timing_;

  // --- Inbound slot bookkeeping of the peer server. ---
  const std::chrono::steady_clock::time_point opened_at_ = std::chrono::steady_clock::now();
  // Set by the peer loop, in steady-clock nanoseconds: the last block,
  // transaction or block announcement from this peer that was new to the
  // node (the opening until then), and the last valid block it delivered
  // (never: -1).
  std::atomic<int64_t> last_novel_ns_{SteadyNanos(opened_at_)};
  std::atomic<int64_t> last_block_ns_{-1};
  void NoteNovel() { last_novel_ns_ = SteadyNanos(std::chrono::steady_clock::now()); }
  void NoteBlockDelivered() {
    NoteNovel();
    last_block_ns_ = last_novel_ns_.load();
  }
  // Set by the peer loop once "version" and "verack" have both been seen.
  std::atomic<bool> handshake_done_{false};
  // The server already gave back this connection's inbound slot (eviction);
  // its loop must not count it off again. Guarded by the server's peers_mutex_.
  bool slot_released_ = false;

 private:
  enum class ReadStep { Got, Timeout, Gone };
  // Waits until readable or the deadline, then reads once.
  ReadStep ReadSome(uint8_t* buf, size_t len, std::chrono::steady_clock::time_point deadline, size_t& got);
  std::optional<P2PMessage> Fail(RecvFailure why);
  // The sender's write of one whole frame under send_mutex_; gives up once
  // nothing moved for the send deadline.
  bool WriteFrame(const Bytes& frame);

  std::array<uint8_t, FRAME_HEADER_SIZE> header_{};
  size_t header_have_ = 0;
  RecvFailure last_failure_ = RecvFailure::None;
  std::atomic<size_t> pending_capacity_{0};
  // Last member: its sender writes through the members above.
  OutgoingQueue outgoing_{[this](const Bytes& frame) { return WriteFrame(frame); }};
};

}  // namespace murn::net
