/*
 * Stores blocks as records appended to numbered files under blocks/, plus a text index with one
 * line per block that is rewritten whole after each append. Initialize creates the folders and
 * loads the index. Loading takes the highest file number named, then reads that file's real size,
 * so appends continue at its end. WriteBlockBytes appends a magic-and-length header and the block
 * bytes, records the entry in both maps, then flushes the index. ParseIndexLine and
 * FormatIndexLine form the line codec, and LoadIndexFrom reads lines with a length bound.
 */
#include "storage/storage_engine.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/compat_file.h"
#include "core/hex.h"
#include "storage/file_io.h"
#include "storage/keys.h"

namespace murn {

namespace {

// Longest well-formed line: 64 hex digits, six numbers of at most 20 digits
// and six spaces. Anything longer is junk and is not buffered.
constexpr size_t kMaxLineLength = 64 + 6 * 20 + 6;

// Parses as uint64 and then narrows, so a uint32 field given 4294967296 is refused rather than
// wrapped.
template <typename T>
bool ParseField(std::string_view text, T& out) {
  auto v = db::ParseU64Strict(text);
  if (!v || *v > std::numeric_limits<T>::max()) return false;
  out = static_cast<T>(*v);
  return true;
}

}  // namespace

// Splits on every single space, so two spaces in a row give an empty field that then fails to
// parse. An eighth field returns empty at the top of the next pass, before it would overrun the
// seven slots.
std::optional<BlockIndexEntry> ParseIndexLine(std::string_view line) {
  std::string_view fields[7];
  size_t n = 0;
  size_t start = 0;
  while (true) {
    size_t space = line.find(' ', start);
    if (n == 7) return std::nullopt;
    fields[n++] = line.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  // Fewer than seven fields also fails here.
  if (n != 7 || !db::IsHashHex(fields[0])) return std::nullopt;
  BlockIndexEntry e;
  e.hash = std::string(fields[0]);
  if (!ParseField(fields[1], e.height) || !ParseField(fields[2], e.file) || !ParseField(fields[3], e.offset) ||
      !ParseField(fields[4], e.size) || !ParseField(fields[5], e.time) || !ParseField(fields[6], e.bits)) {
    return std::nullopt;
  }
  return e;
}

std::string FormatIndexLine(const BlockIndexEntry& e) {
  return e.hash + " " + std::to_string(e.height) + " " + std::to_string(e.file) + " " + std::to_string(e.offset) +
         " " + std::to_string(e.size) + " " + std::to_string(e.time) + " " + std::to_string(e.bits) + "\n";
}

std::string StorageEngine::BlockFilePath(uint32_t file_number) const {
  char name[32];
  // %05u pads to five digits, so file 3 is blk00003.dat. Larger numbers only grow the name, and
  // they still fit the 32-byte buffer.
  std::snprintf(name, sizeof(name), "blk%05u.dat", file_number);
  return dir_ + "/blocks/" + name;
}

void StorageEngine::Initialize() {
  std::filesystem::create_directories(dir_ + "/blocks");
  std::filesystem::create_directories(dir_ + "/chainstate");
  std::filesystem::create_directories(dir_ + "/index");
  LoadIndex();
}

// An absent file counts as size 0, so a new file number starts empty.
void StorageEngine::RefreshFileSize() { file_size_ = db::RegularFileSize(BlockFilePath(file_number_)).value_or(0); }

void StorageEngine::WriteBlock(const Block& block) {
  std::string hex = HashToHex(block.header.GetHash());
  // A hash already indexed is skipped before the block is serialised.
  if (entries_.count(hex)) return;
  WriteBlockBytes(hex, block.height, block.header.time, block.header.bits, block.Serialize());
}

void StorageEngine::WriteBlockBytes(const std::string& hash_hex, uint64_t height, uint32_t time, uint32_t bits,
                                    const Bytes& bytes) {
  if (entries_.count(hash_hex)) return;
  // The record's length field is 32 bits; the 8-byte margin keeps n + 8 within uint32.
  if (bytes.size() > UINT32_MAX - 8) throw std::runtime_error("Block too large for a block file");
  const uint32_t n = static_cast<uint32_t>(bytes.size());
  // If file_size_ is 134217700 and a 100-byte block arrives, 134217808 is over kMaxFileSize, so
  // the record starts the next file. A record ending exactly at the limit stays. A block larger
  // than the limit is still written, alone in a fresh file.
  if (file_size_ + n + 8 > kMaxFileSize) {
    file_number_ += 1;
    // A file left by a run whose index was lost keeps its bytes; append after them.
    RefreshFileSize();
  }
  const std::string path = BlockFilePath(file_number_);

  Bytes record;
  record.reserve(8 + bytes.size());
  // Record layout: 4-byte little-endian magic, 4-byte little-endian length, then the block bytes.
  AppendU32LE(record, magic_);
  AppendU32LE(record, n);
  AppendBytes(record, bytes);
  try {
    db::AppendAndSync(path, record);
  } catch (...) {
    // Part of the record may have reached the disk; the next one goes after it.
    RefreshFileSize();
    throw;
  }

  // The offset skips the 8-byte header, so the entry points at the block bytes. The height map
  // takes the newest hash written at a height.
  entries_[hash_hex] = BlockIndexEntry{hash_hex, height, file_number_, file_size_ + 8, n, time, bits};
  hash_by_height_[height] = hash_hex;
  file_size_ += uint64_t(n) + 8;
  // The whole index text is rebuilt from entries_ for every stored block.
  FlushIndex();
}

bool StorageEngine::FlushIndex() {
  std::string text;
  text.reserve(entries_.size() * 100);
  // Lines follow unordered_map order; loading does not depend on line order.
  for (const auto& [hash, entry] : entries_) text += FormatIndexLine(entry);
  return compat::WriteFileAtomic(IndexFilePath(), text, 0644);
}

void StorageEngine::LoadIndex() {
  std::ifstream in(IndexFilePath(), std::ios::binary);
  // Without an index file the maps stay empty.
  if (in) LoadIndexFrom(in);
  // Also without an index file: new records must land at the real end.
  RefreshFileSize();
}

void StorageEngine::LoadIndexFrom(std::istream& in) {
  std::string line;
  bool overlong = false;
  auto finish_line = [&] {
    if (!overlong) {
      if (auto e = ParseIndexLine(line)) {
        // The highest file number named in the index becomes the current file.
        if (e->file > file_number_) file_number_ = e->file;
        hash_by_height_[e->height] = e->hash;
        // The key is copied before the entry is moved into the map. A later line for the same hash
        // or height replaces the earlier one.
        std::string key = e->hash;
        entries_[key] = std::move(*e);
      }
    }
    line.clear();
    overlong = false;
  };
  std::vector<char> buf(1 << 16);
  // Reads 64 KiB chunks rather than whole lines, so a huge line is never held in memory.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    std::streamsize got = in.gcount();
    for (std::streamsize i = 0; i < got; ++i) {
      char c = buf[static_cast<size_t>(i)];
      if (c == '\n') {
        finish_line();
      } else if (!overlong) {
        // kMaxLineLength is 190. A line of exactly 190 characters is kept, and a 191st non-newline
        // character marks it overlong. The rest of that line up to its newline is dropped, and
        // finish_line skips it.
        if (line.size() == kMaxLineLength) {
          overlong = true;
          line.clear();
        } else {
          line.push_back(c);
        }
      }
    }
  }
  // A last line without its newline was cut short; it is not loaded.
}

}  // namespace murn
