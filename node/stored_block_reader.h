// Stored blocks read in height order on a thread of their own, a bounded
// number ahead of the one consuming them, so that the start-up replay reads
// the next blocks while the chain takes the current one. The reading thread
// only fetches bytes: blocks are decoded, and so allocated and freed, on the
// consuming thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/block.h"
#include "core/bytes.h"
#include "storage/murn_db.h"

namespace murn {

// The stored bytes of the block at `height`; empty when the index entry or
// the block is missing.
std::optional<Bytes> ReadStoredBlock(const db::MurnDB& db, uint64_t height);
// The bytes decoded with the height set; empty unless they are exactly one
// block.
std::optional<Block> DecodeStoredBlock(const Bytes& bytes, uint64_t height);
// Both in one.
std::optional<Block> LoadStoredBlock(const db::MurnDB& db, uint64_t height);

class StoredBlockReader {
 public:
  // Reads heights first..last; the caller must not use `db` meanwhile.
  StoredBlockReader(const db::MurnDB& db, uint64_t first, uint64_t last);
  ~StoredBlockReader();
  StoredBlockReader(const StoredBlockReader&) = delete;
  StoredBlockReader& operator=(const StoredBlockReader&) = delete;

  // The next block in height order; empty from the first height that
  // LoadStoredBlock answers empty for, and after `last`. What a read threw
  // is thrown here, in its place in the order.
  std::optional<Block> Next();


 private:
  static constexpr size_t kAhead = 256;

  void Run(uint64_t first, uint64_t last);

  const db::MurnDB& db_;
  uint64_t next_height_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Bytes> ready_;
  std::deque<Bytes> taken_;  // the consumer's own, outside the lock
  bool done_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::thread thread_;
};

}  // namespace murn
