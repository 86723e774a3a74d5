/*
 * Finds a block by height through the hash its index stores, then reads the block's bytes by that
 * hash. Decoding is a separate step that sets the height. StoredBlockReader runs the reads on its
 * own thread, which waits while kAhead byte strings are pending. Next takes all pending ones at
 * once and decodes one per call. A missing block or a thrown read ends the thread; what was thrown
 * comes out of Next after the blocks read before it.
 */
#include "node/stored_block_reader.h"

#include <utility>

#include "core/hex.h"

namespace murn {

std::optional<Bytes> ReadStoredBlock(const db::MurnDB& db, uint64_t height) {
  auto hex = db.ReadHashAtHeight(height);
  if (!hex) return std::nullopt;
  auto hash = TryParseHash(*hex);
  if (!hash) return std::nullopt;
  return db.ReadBlock(*hash);
}

std::optional<Block> DecodeStoredBlock(const Bytes& bytes, uint64_t height) {
  Block b;
  // Decoding must use up exactly all the bytes: a short or overlong record answers empty.
  if (Block::Deserialize(bytes, 0, b) != bytes.size()) return std::nullopt;
  b.height = height;
  return b;
}

std::optional<Block> LoadStoredBlock(const db::MurnDB& db, uint64_t height) {
  auto bytes = ReadStoredBlock(db, height);
  if (!bytes) return std::nullopt;
  return DecodeStoredBlock(*bytes, height);
}

StoredBlockReader::StoredBlockReader(const db::MurnDB& db, uint64_t first, uint64_t last)
    : db_(db), next_height_(first) {
  // With first above last no thread starts, and Next answers empty at once.
  if (first > last) {
    done_ = true;
    return;
  }
  thread_ = std::thread([this, first, last] { Run(first, last); });
}

StoredBlockReader::~StoredBlockReader() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void StoredBlockReader::Run(uint64_t first, uint64_t last) {
  for (uint64_t h = first;; ++h) {
    std::optional<Bytes> bytes;
    std::exception_ptr error;
    try {
      bytes = ReadStoredBlock(db_, h);
    } catch (...) {
      error = std::current_exception();
    }
    std::unique_lock lock(mutex_);
    if (!bytes) {
      error_ = error;
      done_ = true;
      changed_.notify_all();
      return;
    }
    changed_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
    if (stop_) return;
    ready_.push_back(std::move(*bytes));
    if (h == last) done_ = true;
    changed_.notify_all();
    if (done_) return;
  }
}

std::optional<Block> StoredBlockReader::Next() {
  if (taken_.empty()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ || !ready_.empty(); });
    if (ready_.empty()) {
      // exchange clears the error, so it is thrown once and later calls answer empty.
      if (auto e = std::exchange(error_, nullptr)) std::rethrow_exception(e);
      return std::nullopt;
    }
    // Everything read so far at once: one hand-over per batch, not per block.
    taken_.swap(ready_);
    changed_.notify_all();
  }
  const Bytes bytes = std::move(taken_.front());
  taken_.pop_front();
  // Heights are counted up from first, one per block handed out, not read from the store.
  return DecodeStoredBlock(bytes, next_height_++);
}

}  // namespace murn
