/*
 * Buffers shared frames for one connection and writes them on a sender thread that the first
 * Enqueue starts. Push and PushAndWait add frames under mutex_. Run takes the front frame, writes
 * it without the lock and pops it afterwards. Stop, or a failed write, clears the queue and wakes
 * every waiter.
 */
#include "net/outgoing_queue.h"

namespace murn::net {

OutgoingQueue::~OutgoingQueue() { Finish(); }

void OutgoingQueue::Finish() {
  Stop();
  std::thread sender;
  {
    std::lock_guard lock(mutex_);
    // The thread is moved out under the lock and joined outside it, since Run needs mutex_ to see
    // stopped_ and return.
    sender = std::move(sender_);
  }
  if (sender.joinable()) sender.join();
}

void OutgoingQueue::Enqueue(SharedFrame frame) {
  bytes_ += frame->size();
  frames_.push_back(std::move(frame));
  ++pushed_;
  if (!sender_.joinable()) sender_ = std::thread([this] { Run(); });
}

bool OutgoingQueue::Push(SharedFrame frame, uint64_t limit) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || bytes_ + frame->size() > limit) return false;
    Enqueue(std::move(frame));
  }
  wake_.notify_one();
  return true;
}

bool OutgoingQueue::PushAndWait(SharedFrame frame) {
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  Enqueue(std::move(frame));
  // pushed_ now counts this frame, and written_ rises in queue order, so written_ >= mine means
  // this frame was written.
  const uint64_t mine = pushed_;
  wake_.notify_one();
  written_cv_.wait(lock, [&] { return stopped_ || written_ >= mine; });
  return written_ >= mine;
}

void OutgoingQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    frames_.clear();
    bytes_ = 0;
  }
  wake_.notify_all();
  written_cv_.notify_all();
}

uint64_t OutgoingQueue::QueuedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void OutgoingQueue::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopped_ || !frames_.empty(); });
    if (stopped_) return;
    SharedFrame frame = frames_.front();
    lock.unlock();
    const bool ok = write_(*frame);
    lock.lock();
    if (!ok) {
      stopped_ = true;
      frames_.clear();
      bytes_ = 0;
      written_cv_.notify_all();
      return;
    }
    // Stop may have emptied the queue meanwhile.
    if (!frames_.empty() && frames_.front() == frame) {
      bytes_ -= frame->size();
      frames_.pop_front();
      ++written_;
      written_cv_.notify_all();
    }
  }
}

}  // namespace murn::net
