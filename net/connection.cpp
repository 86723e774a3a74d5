#include "net/connection.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"

namespace murn::net {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single wait of a write, so that a closing connection stops its
// sender promptly.
constexpr int kWaitSliceMs = 100;

void BackOff() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

int MillisUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Round up so the wait reaches the deadline instead of spinning before it.
  return static_cast<int>(std::clamp<long long>(left + 1, 1, 1'000'000));
}

}  // namespace

Connection::Connection(int sock, std::string host, uint16_t port, bool inbound)
    : sock_(sock), host_(std::move(host)), port_(port), inbound_(inbound) {}

Connection::~Connection() {
  // The sender must be gone before the descriptor can be reused; a write
  // in progress sees the cleared flag within one wait slice.
  connected_ = false;
  outgoing_.Finish();
  int fd = sock_.exchange(-1);
  compat::CloseSocket(fd);
  connected_ = false;
}

void Connection::Shutdown() {
  connected_ = false;
  compat::ShutdownSocket(sock_.load());
  outgoing_.Stop();
}

void Connection::RaisePeerHeight(uint64_t height) {
  uint64_t cur = peer_height_.load();
  while (height > cur && !peer_height_.compare_exchange_weak(cur, height)) {
  }
}

void Connection::Send(const P2PMessage& message) {
  if (!IsOpen()) return;
  // Through the queue, behind whatever broadcasts are waiting there, so a
  // peer sees one order; the caller waits for its own frame.
  outgoing_.PushAndWait(std::make_shared<const Bytes>(message.Serialize()));
}

bool Connection::Post(SharedFrame frame) {
  if (!IsOpen()) return false;
  if (outgoing_.Push(std::move(frame), timing_.queue_limit_bytes)) return true;
  Shutdown();
  return false;
}

bool Connection::WriteFrame(const Bytes& frame) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  if (!connected_.load() || sock_.load() < 0) return false;
  auto deadline = Clock::now() + timing_.send_deadline;
  size_t done = 0;
  while (done < frame.size()) {
    if (!connected_.load()) return false;
    if (Clock::now() > deadline) {
      connected_ = false;
      return false;
    }
    compat::WaitStatus w = compat::WaitWritable(sock_.load(), std::min(MillisUntil(deadline), kWaitSliceMs));
    if (w == compat::WaitStatus::TimedOut || w == compat::WaitStatus::Interrupted) continue;
    if (w == compat::WaitStatus::Failed) {
      connected_ = false;
      return false;
    }
    compat::IoResult r = compat::SendSome(sock_.load(), frame.data() + done, frame.size() - done);
    if (r.status == compat::IoStatus::Ok) {
      done += r.bytes;
      bytes_sent_ += r.bytes;
      if (r.bytes > 0) deadline = Clock::now() + timing_.send_deadline;
    } else if (r.status == compat::IoStatus::Transient) {
      BackOff();
    } else {
      connected_ = false;
      return false;
    }
  }
  return true;
}

Connection::ReadStep Connection::ReadSome(uint8_t* buf, size_t len, Clock::time_point deadline, size_t& got) {
  got = 0;
  for (;;) {
    if (Clock::now() > deadline) return ReadStep::Timeout;
    compat::WaitStatus w = compat::WaitReadable(sock_.load(), MillisUntil(deadline));
    if (w == compat::WaitStatus::TimedOut) continue;
    if (w == compat::WaitStatus::Interrupted) {
      BackOff();
      continue;
    }
    if (w == compat::WaitStatus::Failed) {
      connected_ = false;
      return ReadStep::Gone;
    }
    compat::IoResult r = compat::RecvSome(sock_.load(), buf, len);
    switch (r.status) {
      case compat::IoStatus::Ok:
        bytes_recv_ += r.bytes;
        got = r.bytes;
        return ReadStep::Got;
      case compat::IoStatus::Transient:
        BackOff();
        continue;
      case compat::IoStatus::Closed:
      case compat::IoStatus::Failed:
        connected_ = false;
        return ReadStep::Gone;
    }
  }
}

bool Connection::RecvExact(uint8_t* buffer, uint64_t size, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  uint64_t have = 0;
  while (have < size) {
    size_t got = 0;
    if (ReadSome(buffer + have, static_cast<size_t>(size - have), deadline, got) != ReadStep::Got) return false;
    have += got;
  }
  return true;
}

std::optional<P2PMessage> Connection::Fail(RecvFailure why) {
  last_failure_ = why;
  header_have_ = 0;
  pending_capacity_ = 0;
  return std::nullopt;
}

std::optional<P2PMessage> Connection::RecvMessage(uint32_t magic) {
  last_failure_ = RecvFailure::None;
  const auto header_deadline = Clock::now() + timing_.header_wait;
  while (header_have_ < FRAME_HEADER_SIZE) {
    size_t got = 0;
    ReadStep step =
        ReadSome(header_.data() + header_have_, FRAME_HEADER_SIZE - header_have_, header_deadline, got);
    if (step == ReadStep::Gone) return Fail(RecvFailure::Closed);
    if (step == ReadStep::Timeout) {
      if (!connected_.load()) return Fail(RecvFailure::Closed);
      P2PMessage idle;
      idle.magic = magic;
      return idle;
    }
    header_have_ += got;
  }
  header_have_ = 0;

  FrameHeader h;
  switch (ParseFrameHeader(header_.data(), header_.size(), magic, h)) {
    case HeaderCheck::Ok:
      break;
    case HeaderCheck::WrongMagic:
      return Fail(RecvFailure::WrongMagic);
    case HeaderCheck::TooLong:
    case HeaderCheck::Short:
      return Fail(RecvFailure::TooLong);
  }
  if (h.length > PayloadCap(h.command)) return Fail(RecvFailure::OverCap);

  P2PMessage msg;
  msg.magic = h.magic;
  msg.command = std::move(h.command);
  if (h.length > 0) {
    // The buffer follows the bytes that arrived, never the length field alone.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timing_.payload_timeout_ms);
    Bytes& p = msg.payload;
    while (p.size() < h.length) {
      // Reads fill up to the next chunk boundary, so a trickling peer never
      // has more than one chunk reserved ahead of what it sent. Growing four
      // times over keeps a 1 MB payload to three allocations; fresh pages
      // cost far more than the copies.
      size_t old = p.size();
      size_t want = std::min<size_t>(RECV_CHUNK - old % RECV_CHUNK, h.length - old);
      if (p.capacity() < old + want) p.reserve(std::min<size_t>(h.length, std::max(old * 4, old + want)));
      p.resize(old + want);
      pending_capacity_ = p.capacity();
      size_t got = 0;
      ReadStep step = ReadSome(p.data() + old, want, deadline, got);
      if (step == ReadStep::Timeout) return Fail(RecvFailure::PayloadTimeout);
      if (step == ReadStep::Gone) return Fail(RecvFailure::Closed);
      p.resize(old + got);
    }
    pending_capacity_ = 0;
  }
  if (PayloadChecksum(msg.payload.data(), msg.payload.size()) != h.checksum) return Fail(RecvFailure::BadChecksum);
  return msg;
}

}  // namespace murn::net
