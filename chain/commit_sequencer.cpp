/*
 * Numbers tickets under m_ and lets each holder proceed only once serving_ reaches its number;
 * releasing bumps serving_ and wakes every waiter, each rechecking its own number.
 */
#include "chain/commit_sequencer.h"

namespace murn {

// The held ticket is released first, after waiting its turn, so its slot is never skipped.
CommitSequencer::Ticket& CommitSequencer::Ticket::operator=(Ticket&& o) noexcept {
  if (this != &o) {
    Release();
    seq_ = o.seq_;
    number_ = o.number_;
    waited_ = o.waited_;
    o.seq_ = nullptr;
  }
  return *this;
}

void CommitSequencer::Ticket::Wait() {
  if (!seq_ || waited_) return;
  std::unique_lock lk(seq_->m_);
  seq_->cv_.wait(lk, [&] { return seq_->serving_ == number_; });
  waited_ = true;
}

void CommitSequencer::Ticket::Release() {
  if (!seq_) return;
  Wait();
  {
    std::lock_guard lk(seq_->m_);
    ++seq_->serving_;
  }
  seq_->cv_.notify_all();
  seq_ = nullptr;
}

CommitSequencer::Ticket CommitSequencer::Take() {
  std::lock_guard lk(m_);
  return Ticket(this, next_++);
}

}  // namespace murn
