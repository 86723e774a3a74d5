// Numbered flat block files with a text index of what they hold.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/block.h"
#include "core/bytes.h"

namespace murn {

struct BlockIndexEntry {
  std::string hash;  // block hash hex
  uint64_t height = 0;
  uint32_t file = 0;
  uint64_t offset = 0;  // of the block bytes, just after the record header
  uint32_t size = 0;
  uint32_t time = 0;
  uint32_t bits = 0;

  bool operator==(const BlockIndexEntry&) const = default;
};

// One line of the index file: the seven fields separated by single spaces.
// Empty unless the hash is 64 lowercase hex digits and every number is plain
// decimal within its field's width.
std::optional<BlockIndexEntry> ParseIndexLine(std::string_view line);
std::string FormatIndexLine(const BlockIndexEntry& e);

class StorageEngine {
 public:
  // Record files grow up to this size; a record that would pass it opens
  // the next file.
  static constexpr uint64_t kMaxFileSize = 134'217'728;

  StorageEngine(std::string dir, uint32_t magic) : dir_(std::move(dir)), magic_(magic) {}

  // Creates the blocks, chainstate and index folders, then loads the index.
  void Initialize();
  // Appends [magic][n][block bytes] unless the block is already stored,
  // then rewrites the index. Throws std::runtime_error on an open or write
  // error of the block file; nothing is indexed then.
  void WriteBlock(const Block& block);
  void WriteBlockBytes(const std::string& hash_hex, uint64_t height, uint32_t time, uint32_t bits,
                       const Bytes& bytes);
  bool FlushIndex();
  void LoadIndex();
  // Fills the maps from index text; lines that do not parse are skipped.
  void LoadIndexFrom(std::istream& in);

  std::string BlockFilePath(uint32_t file_number) const;
  std::string IndexFilePath() const { return dir_ + "/index/block_index.dat"; }

  std::string dir_;
  uint32_t magic_ = 0;
  uint32_t file_number_ = 0;
  uint64_t file_size_ = 0;
  std::unordered_map<std::string, BlockIndexEntry> entries_;
  std::unordered_map<uint64_t, std::string> hash_by_height_;

 private:
  void RefreshFileSize();
};

}  // namespace murn
