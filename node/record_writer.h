// The stored records of committed blocks. A block is written on its own,
// four synced writes in order (block, unspent outputs, height index, chain
// tip), unless it comes in a download: then consecutive blocks are gathered
// into a group that goes out as one synced batch per store (blocks, unspent
// outputs, then the index entries with the chain tip) once it holds
// `max_blocks` blocks or `max_bytes`, or its first block is `max_age` old
// (a timer thread writes a group no further block arrives for), before any
// block that does not extend it or is not downloaded, and on Flush or
// destruction. The stored tip therefore only ever names a block whose
// records are synced.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "storage/murn_db.h"
#include "storage/record_group.h"

namespace murn {

struct RecordGrouping {
  // Blocks per group; 1 or less: every block on its own.
  size_t max_blocks = 500;
  std::chrono::milliseconds max_age{250};
  // Bytes of blocks and output records a group holds at most (beside the
  // chain's own copies of its blocks).
  uint64_t max_bytes = 64ull << 20;
};

class RecordWriter {
 public:
  // Called once, with the height of the block (for a group its first) and
  // the step that failed: "blocks", "utxo", "block index" or "chain tip".
  using FailureHook = std::function<void(uint64_t height, const char* step)>;

  RecordWriter(db::MurnDB& db, FailureHook on_failure) : db_(db), on_failure_(std::move(on_failure)) {}
  // Flushes the pending group and ends the timer.
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  void Configure(RecordGrouping grouping);

  // The block's records, grouped when `downloading`. False once a write
  // has failed (then nothing is written any more); a failure found when a
  // group is flushed later is reported through the hook.
  bool Store(const Block& block, const db::SpentList& spent, const std::vector<UTXO>& created, uint64_t supply,
             bool downloading);
  // The block's payout counters: into the pending group when its last
  // block is this one, else one synced batch.
  void StorePayouts(const Block& block, const std::vector<Bytes>& scripts);
  // Writes the pending group now; false when it (or an earlier write)
  // failed.
  bool Flush();
  // Blocks whose records wait in the pending group.
  size_t Pending() const;

 private:
  using Clock = std::chrono::steady_clock;

  bool FlushLocked();
  bool StoreOneLocked(const Block& block, const db::SpentList& spent, const std::vector<UTXO>& created,
                      uint64_t supply);
  bool FailLocked(uint64_t height, const char* step);
  void StartTimerLocked();
  void TimerLoop();

  db::MurnDB& db_;
  const FailureHook on_failure_;

  mutable std::mutex mu_;
  std::condition_variable wake_;
  RecordGrouping grouping_;
  db::RecordGroup group_;
  Clock::time_point opened_{};
  bool failed_ = false;
  bool stopping_ = false;
  std::thread timer_;
};

}  // namespace murn
