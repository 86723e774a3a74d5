// Hands committed blocks to the commit hook one delivery at a time, in the
// order the blocks were committed, without holding the chain lock while a
// hook runs or while a delivery waits for an earlier one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace murn {

class CommitSequencer {
 public:
  // A place in the delivery order. Move-only. Its destructor waits for the
  // ticket's turn (if Wait was not called) and then passes the turn on, so
  // a ticket dropped on any path, an exception included, never stalls the
  // deliveries after it. Destroy it only after releasing the chain lock.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& o) noexcept : seq_(o.seq_), number_(o.number_), waited_(o.waited_) { o.seq_ = nullptr; }
    Ticket& operator=(Ticket&& o) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket() { Release(); }

    // Blocks until every earlier ticket has been released.
    void Wait();
    bool Valid() const { return seq_ != nullptr; }
    uint64_t Number() const { return number_; }

   private:
    friend class CommitSequencer;
    Ticket(CommitSequencer* seq, uint64_t n) : seq_(seq), number_(n) {}
    void Release();

    CommitSequencer* seq_ = nullptr;
    uint64_t number_ = 0;
    bool waited_ = false;
  };

  // Take under the chain's write lock, so that ticket order is commit order.
  Ticket Take();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  uint64_t next_ = 0;     // number of the next ticket handed out
  uint64_t serving_ = 0;  // number of the ticket whose turn it is
};

}  // namespace murn
