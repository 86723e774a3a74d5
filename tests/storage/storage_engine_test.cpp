/*
 * Tests StorageEngine, a flat block store. Each block is appended to blocks/blkNNNNN.dat as an
 * 8-byte header (network tag and payload length, little-endian) followed by its bytes, and each
 * gets one text line in index/block_index.dat: hash, height, file, offset, size, time and bits. In
 * memory, entries_ maps hash to entry and hash_by_height_ maps height to hash. Initialize creates
 * the folders and rebuilds this state from the index and the real file sizes. A record that would
 * pass kMaxFileSize rolls over to the next file.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/block.h"
#include "core/hex.h"
#include "core/network_config.h"
#include "kit/scratch_dir.h"
#include "storage/storage_engine.h"

namespace murn {
namespace {

constexpr uint32_t kRegtestTag = 0x724D524E;  // "NRMr" in file order

// A missing file yields an empty string rather than an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates or truncates the file. The temporary stream closes at the end of the statement.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The low byte of i goes first and the next byte last, so values up to 65535 give distinct hashes.
std::string HexOf(int i) {
  Bytes32 h{};
  h[0] = static_cast<uint8_t>(i);
  h[31] = static_cast<uint8_t>(i >> 8);
  return HashToHex(h);
}

// Bytes run seed, seed+1 and onward, wrapping modulo 256.
Bytes Payload(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i);
  return b;
}

class StorageEngineTest : public ::testing::Test {
 protected:
  // Every call uses the same blocks folder, so a later Fresh() acts as a restart over the same
  // files.
  StorageEngine Fresh() {
    StorageEngine s(dir_ / "blocks", kRegtestTag);
    s.Initialize();
    return s;
  }
  // Any nonzero n selects file 1; only files 0 and 1 are used.
  std::string Blk(int n) const { return dir_ / (n ? "blocks/blocks/blk00001.dat" : "blocks/blocks/blk00000.dat"); }
  std::string Index() const { return dir_ / "blocks/index/block_index.dat"; }

  kit::ScratchDir dir_{"murn-flat"};
};

// A 60-byte payload makes a 68-byte file: the tag, then 60 as 3c 00 00 00, then the payload.
// Offset 8 in the index line points past that header. Writing the same hash again adds nothing to
// the file or to entries_.
TEST_F(StorageEngineTest, FirstRecordLayoutAndIndexLine) {
  StorageEngine s = Fresh();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "blocks/chainstate"));
  Bytes block = Payload(60, 7);
  s.WriteBlockBytes(HexOf(1), 0, 1700000000, 0x207fffff, block);

  std::string file = ReadFile(Blk(0));
  ASSERT_EQ(file.size(), 68u);
  EXPECT_EQ(BytesToHex(reinterpret_cast<const uint8_t*>(file.data()), 8), "4e524d723c000000");
  EXPECT_EQ(file.substr(8), std::string(block.begin(), block.end()));
  EXPECT_EQ(ReadFile(Index()), HexOf(1) + " 0 0 8 60 1700000000 545259519\n");
  EXPECT_EQ(s.hash_by_height_.at(0), HexOf(1));

  s.WriteBlockBytes(HexOf(1), 0, 1700000000, 0x207fffff, block);
  EXPECT_EQ(std::filesystem::file_size(Blk(0)), 68u);
  EXPECT_EQ(s.entries_.size(), 1u);
}

// WriteBlock serializes the block and takes time and bits from its header. A repeated block still
// leaves one record, and the regtest magic gives the same leading bytes as kRegtestTag.
TEST_F(StorageEngineTest, GenesisIsTheFirstRecordOfFileZero) {
  StorageEngine s(dir_ / "blocks", RegtestConfig().magic);
  s.Initialize();
  Block genesis = CreateGenesisBlock();
  s.WriteBlock(genesis);
  s.WriteBlock(genesis);

  const Bytes bytes = genesis.Serialize();
  const std::string file = ReadFile(Blk(0));
  ASSERT_EQ(file.size(), bytes.size() + 8);
  EXPECT_EQ(file.substr(0, 4), std::string("\x4E\x52\x4D\x72"));
  EXPECT_EQ(ReadU32LE(reinterpret_cast<const uint8_t*>(file.data() + 4)), bytes.size());
  EXPECT_EQ(file.substr(8), std::string(bytes.begin(), bytes.end()));
  const std::string hex = HashToHex(genesis.header.GetHash());
  EXPECT_EQ(ReadFile(Index()), hex + " 0 0 8 " + std::to_string(bytes.size()) + " " +
                                   std::to_string(genesis.header.time) + " " +
                                   std::to_string(genesis.header.bits) + "\n");
}

// A sparse 134,217,700-byte file sets file_size_ at Initialize. A 100-byte payload needs 108 more
// bytes, passing 134,217,728, so the record opens file 1 at offset 8 and file 0 is not touched.
TEST_F(StorageEngineTest, RollsOverAtTheSizeLimit) {
  std::filesystem::create_directories(dir_ / "blocks/blocks");
  WriteFile(Blk(0), "");
  std::filesystem::resize_file(Blk(0), 134'217'700);  // sparse
  StorageEngine s = Fresh();
  EXPECT_EQ(s.file_size_, 134'217'700u);
  s.WriteBlockBytes(HexOf(2), 1, 0, 0, Payload(100, 1));
  const BlockIndexEntry& e = s.entries_.at(HexOf(2));
  EXPECT_EQ(e.file, 1u);
  EXPECT_EQ(e.offset, 8u);
  EXPECT_EQ(std::filesystem::file_size(Blk(1)), 108u);
  EXPECT_EQ(std::filesystem::file_size(Blk(0)), 134'217'700u);

  // 20 bytes still fit exactly: 134,217,700 + 20 + 8 is the limit itself.
  StorageEngine t(dir_ / "other", kRegtestTag);
  t.Initialize();
  // Initialize ran on an empty folder, so the size of the copied file is set by hand.
  t.file_size_ = 134'217'700;
  std::filesystem::copy_file(Blk(0), dir_ / "other/blocks/blk00000.dat");
  t.WriteBlockBytes(HexOf(3), 1, 0, 0, Payload(20, 1));
  EXPECT_EQ(t.entries_.at(HexOf(3)).file, 0u);
}

// On restart, entries come from the index, and file_number_ is the file of the last record.
// file_size_ is that file's real size: 28 record bytes plus 4 junk bytes give 32. The next header
// therefore starts at 32, its payload at 40, and file 1 grows to 45 bytes.
TEST_F(StorageEngineTest, RestartRestoresEntriesFileNumberAndRealSize) {
  {
    StorageEngine s = Fresh();
    s.WriteBlockBytes(HexOf(1), 0, 5, 6, Payload(10, 1));
    // Imitates a rollover by hand, so HexOf(2) lands in file 1 at offset 8.
    s.file_number_ = 1;  // as after a rollover
    s.file_size_ = 0;
    s.WriteBlockBytes(HexOf(2), 1, 7, 8, Payload(20, 2));
  }
  // Bytes that reached the file without an index line, e.g. a killed write.
  std::ofstream(Blk(1), std::ios::binary | std::ios::app) << "junk";

  StorageEngine s = Fresh();
  EXPECT_EQ(s.entries_.size(), 2u);
  EXPECT_EQ(s.entries_.at(HexOf(2)), (BlockIndexEntry{HexOf(2), 1, 1, 8, 20, 7, 8}));
  EXPECT_EQ(s.hash_by_height_.at(0), HexOf(1));
  EXPECT_EQ(s.file_number_, 1u);
  EXPECT_EQ(s.file_size_, 32u);
  s.WriteBlockBytes(HexOf(3), 2, 0, 0, Payload(5, 3));
  EXPECT_EQ(s.entries_.at(HexOf(3)).offset, 40u);
  std::string file = ReadFile(Blk(1));
  EXPECT_EQ(file.size(), 45u);
  EXPECT_EQ(file.substr(32, 4), "NRMr");
}

// Files without index lines still count by their size. 50 bytes of x put the first payload at 58.
// After a forced rollover onto a 30-byte file 1, the payload sits at 38.
TEST_F(StorageEngineTest, BlockFilesWithoutAnIndexKeepTheirBytes) {
  std::filesystem::create_directories(dir_ / "blocks/blocks");
  WriteFile(Blk(0), std::string(50, 'x'));
  StorageEngine s = Fresh();
  EXPECT_EQ(s.file_size_, 50u);
  s.WriteBlockBytes(HexOf(1), 0, 0, 0, Payload(4, 0));
  EXPECT_EQ(s.entries_.at(HexOf(1)).offset, 58u);

  // The same after a rollover onto a file left behind by an earlier run.
  WriteFile(Blk(1), std::string(30, 'y'));
  // A file_size_ at the limit makes any next record roll over.
  s.file_size_ = StorageEngine::kMaxFileSize;
  s.WriteBlockBytes(HexOf(2), 1, 0, 0, Payload(4, 0));
  EXPECT_EQ(s.entries_.at(HexOf(2)).file, 1u);
  EXPECT_EQ(s.entries_.at(HexOf(2)).offset, 38u);
}

// A valid line has seven fields separated by single spaces: 64 characters of hash text, then
// unsigned decimals. Height and offset take the full uint64 range, while the file field rejects
// 4294967296. FormatIndexLine writes the fields back with a newline.
TEST(IndexLine, StrictParsing) {
  const std::string h = HexOf(9);
  EXPECT_EQ(ParseIndexLine(h + " 1 2 3 4 5 6"), (BlockIndexEntry{h, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ParseIndexLine(h + " 18446744073709551615 4294967295 18446744073709551615 4294967295 4294967295 "
                               "4294967295")
                ->offset,
            UINT64_MAX);
  const std::string bad[] = {
      "",
      " 1 2 3 4 5 6",                    // empty first field
      h + " 1 2 3 4 5",                  // truncated
      h + " 1 2 3 4 5 6 7",              // one field too many
      h + " 1 2 3 4 5 ",                 // empty last field
      h + "  1 2 3 4 5 6",               // double space
      h + " 1 2 x 4 5 6",                // non-numeric
      h + " 1 2 3 4 5 -6",               // sign
      h + " 1 4294967296 3 4 5 6",       // file beyond u32
      h + " 18446744073709551616 2 3 4 5 6",
      h + " 1 2 3 4 5 6\r",
      h.substr(1) + " 1 2 3 4 5 6",      // 63 digits
      std::string(64, 'A') + " 1 2 3 4 5 6",
  };
  // A carriage return at the end is rejected too, so CRLF lines do not load.
  for (const auto& line : bad) EXPECT_FALSE(ParseIndexLine(line)) << "'" << line << "'";
  EXPECT_EQ(FormatIndexLine(BlockIndexEntry{h, 1, 2, 3, 4, 5, 6}), h + " 1 2 3 4 5 6\n");
}

// Bad lines are skipped one at a time while later good ones still load. Only HexOf(1) and HexOf(4)
// survive, past an empty line, a 100,000-character line and a final line short one field.
// file_number_ becomes 3, the largest file among the kept entries.
TEST_F(StorageEngineTest, LoadSkipsBadLinesWhole) {
  std::filesystem::create_directories(dir_ / "blocks/index");
  WriteFile(Index(), " 9 9 9 9 9 9\n" + HexOf(1) + " 0 3 8 10 1 2\n" + HexOf(2) + " 1 7 8\n" + HexOf(3) +
                         " 2 x 8 10 1 2\n\n" + std::string(100000, '7') + "\n" + HexOf(4) + " 4 0 8 1 1 1\n" +
                         HexOf(5) + " 5 9 8 1 1");  // last line without its newline
  StorageEngine s = Fresh();
  EXPECT_EQ(s.entries_.size(), 2u);
  EXPECT_TRUE(s.entries_.count(HexOf(1)));
  EXPECT_TRUE(s.entries_.count(HexOf(4)));
  EXPECT_EQ(s.file_number_, 3u);
  EXPECT_EQ(s.hash_by_height_.size(), 2u);
}

// Failing to open or write the block file throws with the path in the message. The block then gets
// no entry, no height mapping and no index line.
TEST_F(StorageEngineTest, BlockFileErrorsThrowAndIndexNothing) {
  StorageEngine s = Fresh();
  s.WriteBlockBytes(HexOf(1), 0, 0, 0, Payload(10, 0));
  const std::string index_before = ReadFile(Index());

  s.file_number_ = 1;
  s.file_size_ = 0;
  // A directory at the file's path makes the open fail.
  std::filesystem::create_directory(Blk(1));  // cannot be opened as a file
  try {
    s.WriteBlockBytes(HexOf(2), 1, 0, 0, Payload(10, 0));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open block file: " + Blk(1));
  }
  std::filesystem::remove(Blk(1));

  // The open succeeds through the link, so the failure comes at the write.
  ASSERT_EQ(symlink("/dev/full", Blk(1).c_str()), 0);  // every write fails
  try {
    s.WriteBlockBytes(HexOf(2), 1, 0, 0, Payload(10, 0));
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot write block file: " + Blk(1));
  }
  EXPECT_EQ(s.entries_.size(), 1u);
  EXPECT_FALSE(s.hash_by_height_.count(1));
  EXPECT_EQ(ReadFile(Index()), index_before);
}

// FlushIndex returns false rather than throwing, whether the index folder is missing or a
// directory stands where the index file goes. The failed flush leaves no extra file in the folder,
// and once the path is clear, the in-memory entry is written.
TEST_F(StorageEngineTest, FlushIndexReportsFailureAndKeepsTheOldFile) {
  StorageEngine s = Fresh();
  s.WriteBlockBytes(HexOf(1), 0, 0, 0, Payload(10, 0));
  EXPECT_TRUE(s.FlushIndex());
  const std::string before = ReadFile(Index());
  // This entry exists only in memory, so the next successful flush must change the file.
  s.entries_[HexOf(2)] = BlockIndexEntry{HexOf(2), 1, 0, 26, 1, 0, 0};

  StorageEngine gone(dir_ / "nowhere", kRegtestTag);  // no index folder
  EXPECT_FALSE(gone.FlushIndex());

  // A folder that cannot be replaced stands where the index goes.
  std::filesystem::rename(Index(), Index() + ".saved");
  std::filesystem::create_directories(Index() + "/x");
  EXPECT_FALSE(s.FlushIndex());
  std::filesystem::remove_all(Index());
  std::filesystem::rename(Index() + ".saved", Index());
  EXPECT_EQ(ReadFile(Index()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "blocks/index"),
                          std::filesystem::directory_iterator()),
            1) << "a temporary file was left behind";
  EXPECT_TRUE(s.FlushIndex());
  EXPECT_NE(ReadFile(Index()), before);
}

}  // namespace
}  // namespace murn
