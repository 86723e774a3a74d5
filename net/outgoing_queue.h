// A connection's queue of frames that other threads hand over without
// waiting: its own sender thread writes them in order. A queue past its
// byte bound is refused (the owner drops the peer), so one peer that stops
// reading costs a bounded amount of memory and never holds up a broadcast.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/bytes.h"

namespace murn::net {

using SharedFrame = std::shared_ptr<const Bytes>;

class OutgoingQueue {
 public:
  // `write` sends one whole frame and answers false when the connection
  // failed; it runs on the sender thread only.
  explicit OutgoingQueue(std::function<bool(const Bytes&)> write) : write_(std::move(write)) {}
  // Ends the sender; frames still queued are dropped.
  ~OutgoingQueue();
  OutgoingQueue(const OutgoingQueue&) = delete;
  OutgoingQueue& operator=(const OutgoingQueue&) = delete;

  // Queues the frame; false, queuing nothing, when the queued bytes would
  // pass `limit` or the sender has stopped. Starts the sender on first use.
  bool Push(SharedFrame frame, uint64_t limit);
  // Queues the frame past any bound and waits until it is written; false
  // when the sender stopped first. Frames keep one order either way.
  bool PushAndWait(SharedFrame frame);
  // Stops the sender after its current frame and drops the queue.
  void Stop();
  // Stop, then waits for the sender to end.
  void Finish();
  uint64_t QueuedBytes() const;

 private:
  void Run();
  // mutex_ held.
  void Enqueue(SharedFrame frame);

  const std::function<bool(const Bytes&)> write_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_cv_;
  std::deque<SharedFrame> frames_;
  uint64_t pushed_ = 0;   // frames ever queued
  uint64_t written_ = 0;  // of those, written
  uint64_t bytes_ = 0;
  bool stopped_ = false;
  std::thread sender_;
};

}  // namespace murn::net
