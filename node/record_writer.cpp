#include "node/record_writer.h"

#include "core/hex.h"

namespace murn {
namespace {

const char* StepName(db::GroupStep step) {
  switch (step) {
    case db::GroupStep::kBlocks: return "blocks";
    case db::GroupStep::kUtxo: return "utxo";
    case db::GroupStep::kIndex: return "block index";
    case db::GroupStep::kNone: break;
  }
  return "";
}

}  // namespace

RecordWriter::~RecordWriter() {
  std::thread timer;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    timer = std::move(timer_);
  }
  wake_.notify_all();
  if (timer.joinable()) timer.join();
  std::lock_guard lock(mu_);
  FlushLocked();
}

void RecordWriter::Configure(RecordGrouping grouping) {
  std::lock_guard lock(mu_);
  FlushLocked();
  grouping_ = grouping;
}

bool RecordWriter::Store(const Block& block, const db::SpentList& spent, const std::vector<UTXO>& created,
                         uint64_t supply, bool downloading) {
  std::lock_guard lock(mu_);
  if (failed_) return false;
  const bool grouped = downloading && grouping_.max_blocks > 1;
  // A group holds one unbroken run of the active chain: a block on another
  // parent (a branch switch) or one stored on its own comes after it. A
  // full or old group is written when the next block comes (or by the
  // timer), so that its last block's counters still join it.
  const bool joins = grouped && block.header.prev_hash == group_.LastHash() &&
                     group_.Blocks() < grouping_.max_blocks && group_.Size() < grouping_.max_bytes &&
                     Clock::now() - opened_ < grouping_.max_age;
  if (!group_.Empty() && !joins && !FlushLocked()) return false;
  if (!grouped) return StoreOneLocked(block, spent, created, supply);

  if (group_.Empty()) {
    opened_ = Clock::now();
    StartTimerLocked();
    wake_.notify_all();
  }
  group_.AddBlock(block, created, spent, supply);
  return true;
}

bool RecordWriter::StoreOneLocked(const Block& block, const db::SpentList& spent, const std::vector<UTXO>& created,
                                  uint64_t supply) {
  // Each write is synced and waits for the one before, so a crash leaves
  // the stored tip on a block whose records are all on disk.
  const uint64_t h = block.height;
  const Bytes32 hash = block.header.GetHash();
  if (!db_.StoreBlock(block)) return FailLocked(h, "blocks");
  if (!db_.StoreUtxoChanges(created, spent)) return FailLocked(h, "utxo");
  if (!db_.WriteBlockIndex(HashToHex(hash), h, block.header.bits)) return FailLocked(h, "block index");
  if (!db_.WriteChainTip(hash, h, supply)) return FailLocked(h, "chain tip");
  return true;
}

void RecordWriter::StorePayouts(const Block& block, const std::vector<Bytes>& scripts) {
  std::lock_guard lock(mu_);
  if (failed_) return;
  if (!group_.Empty() && group_.LastHash() == block.header.GetHash()) {
    group_.AddPayouts(scripts, [this](const std::string& key) { return db_.index_->Get(key); });
    return;
  }
  // The counters are statistics: a failed write is not a persistence
  // failure.
  db_.AddMinerPayouts(scripts);
}

bool RecordWriter::Flush() {
  std::lock_guard lock(mu_);
  return FlushLocked();
}

size_t RecordWriter::Pending() const {
  std::lock_guard lock(mu_);
  return group_.Blocks();
}

bool RecordWriter::FlushLocked() {
  if (failed_) return false;
  if (group_.Empty()) return true;
  const db::GroupStep step = db_.WriteGroup(group_);
  const uint64_t first = group_.FirstHeight();
  group_.Clear();
  if (step != db::GroupStep::kNone) return FailLocked(first, StepName(step));
  return true;
}

bool RecordWriter::FailLocked(uint64_t height, const char* step) {
  failed_ = true;
  group_.Clear();
  if (on_failure_) on_failure_(height, step);
  return false;
}

void RecordWriter::StartTimerLocked() {
  if (timer_.joinable() || stopping_) return;
  timer_ = std::thread([this] { TimerLoop(); });
}

void RecordWriter::TimerLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (group_.Empty()) {
      wake_.wait(lock);
      continue;
    }
    const Clock::time_point due = opened_ + grouping_.max_age;
    if (Clock::now() >= due) {
      FlushLocked();
      continue;
    }
    wake_.wait_until(lock, due);
  }
}

}  // namespace murn
