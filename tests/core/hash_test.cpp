/*
 * Checks SHA256 and RIPEMD160 against published vectors, and checks that chunked updates give the
 * one-shot digest. It also checks that every SHA-256 compression path in sha256_detail gives the
 * same result. The path is process-wide state chosen with SetCompress, so tests that switch it
 * hold a PathGuard. Paths() always yields CompressPortable and adds the accelerated function when
 * CompressAccelerated returns non-null, so the loops run once per available path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/hash.h"
#include "core/hex.h"

namespace murn {
namespace {

// Copies the characters only, with no terminator.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Hashes the whole buffer in one update; the streaming test uses this as its reference.
std::string Sha(const Bytes& b) {
  SHA256 s;
  s.update(b.data(), b.size());
  return HashToHex(s.digest());
}

std::string Rmd(const Bytes& b) {
  RIPEMD160 r;
  r.update(b.data(), b.size());
  auto d = r.digest();
  return BytesToHex(d.data(), d.size());
}

// Every available compression path, so each vector checks both.
std::vector<sha256_detail::CompressFn> Paths() {
  std::vector<sha256_detail::CompressFn> p{&sha256_detail::CompressPortable};
  if (auto fast = sha256_detail::CompressAccelerated()) p.push_back(fast);
  return p;
}

struct PathGuard {
  // The destructor runs on scope exit, even after an ASSERT returns early, so later tests don't
  // inherit a forced path.
  ~PathGuard() { sha256_detail::SetCompress(nullptr); }
};

TEST(Hash, PublishedVectors) {
  struct Case {
    Bytes input;
    const char* sha;
    const char* rmd;
  } cases[] = {
      {Text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {Text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "52783243c1697bdbe16d37f97f68f08325dc1528"},
  };
  PathGuard guard;
  // The million-byte case runs long multi-block compressions on each path.
  for (auto path : Paths()) {
    sha256_detail::SetCompress(path);
    for (const auto& c : cases) {
      EXPECT_EQ(Sha(c.input), c.sha);
      EXPECT_EQ(Rmd(c.input), c.rmd);
    }
  }
}

TEST(Hash, EmptyUpdateOnPartialBufferIsANoOp) {
  SHA256 a, b;
  a.update(reinterpret_cast<const uint8_t*>("abc"), 3);
  // A zero-length update must leave the three buffered bytes unchanged.
  a.update(nullptr, 0);
  b.update(reinterpret_cast<const uint8_t*>("abc"), 3);
  EXPECT_EQ(a.digest(), b.digest());
}

TEST(Hash, Compositions) {
  EXPECT_EQ(HashToHex(Hash256d(nullptr, 0)),
            "5df6e0e2761359d30a8275058e299fcc0381534545f55cf43e41983f5d4c9456");
  auto pub = TryParseHex("0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
  ASSERT_TRUE(pub);
  // Gives the same 20 bytes that the Base58Check vectors in encoding_test encode.
  auto h160 = Hash160Compute(*pub);
  EXPECT_EQ(BytesToHex(h160.data(), h160.size()), "751e76e8199196d454941c45d1b3a323f1433bd6");
}

// Streaming in chunks across every padding boundary equals the one-shot digest,
// on every compression path, for both hashes.
TEST(Hash, StreamingMatchesOneShot) {
  PathGuard guard;
  Bytes data(200);
  // i*7+3 is truncated to a byte, so the data differs from byte to byte and any misplaced byte
  // changes the digest.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  for (auto path : Paths()) {
    sha256_detail::SetCompress(path);
    // Lengths 0 to 200 cross the 55/56-byte padding edge and the 64-byte block edge several times.
    for (size_t len = 0; len <= 200; ++len) {
      Bytes prefix(data.begin(), data.begin() + len);
      std::string sha_whole = Sha(prefix), rmd_whole = Rmd(prefix);
      // A chunk of 1 buffers byte by byte, 7 stays out of step with blocks, 64 feeds whole blocks
      // and 65 straddles a block.
      for (size_t chunk : {1u, 7u, 64u, 65u}) {
        SHA256 s;
        RIPEMD160 r;
        for (size_t off = 0; off < len; off += chunk) {
          // The last chunk is cut short so the total is exactly len.
          size_t n = std::min(chunk, len - off);
          s.update(data.data() + off, n);
          r.update(data.data() + off, n);
        }
        ASSERT_EQ(HashToHex(s.digest()), sha_whole) << "len " << len << " chunk " << chunk;
        auto rd = r.digest();
        ASSERT_EQ(BytesToHex(rd.data(), rd.size()), rmd_whole) << "len " << len << " chunk " << chunk;
      }
    }
  }
}

TEST(Hash, PathsAgreeOnLongInput) {
  PathGuard guard;
  Bytes data(100000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i ^ (i >> 8));
  std::string first;
  for (auto path : Paths()) {
    sha256_detail::SetCompress(path);
    std::string got = Sha(data);
    // The first path's digest becomes the reference, and every later path must equal it.
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
  }
}

// The fast path is found wherever the kernel reports the SHA extensions, and
// is the default then; a broken CPUID check would silently fall back.
TEST(Hash, AcceleratedPathDetected) {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  bool has_sha = false;
  while (std::getline(cpuinfo, line))
    if (line.rfind("flags", 0) == 0 && line.find(" sha_ni") != std::string::npos) has_sha = true;
  // A CPU without the flag skips this test instead of failing it.
  if (!has_sha) GTEST_SKIP() << "CPU reports no SHA extensions";
  ASSERT_NE(sha256_detail::CompressAccelerated(), nullptr);
  EXPECT_EQ(sha256_detail::ActiveCompress(), sha256_detail::CompressAccelerated());
}

// Raw compression from arbitrary states over runs of 1 to 9 blocks, with the
// data at every offset modulo 16: both paths leave identical state.
TEST(Hash, CompressPathsAgreeFromAnyState) {
  auto fast = sha256_detail::CompressAccelerated();
  if (!fast) GTEST_SKIP() << "no accelerated path on this CPU";
  // The fixed seed makes every trial reproducible.
  std::mt19937 rng(12345);
  // Nine blocks plus 16 spare bytes leave nine full blocks at any offset from 0 to 15.
  Bytes data(9 * 64 + 16);
  for (int trial = 0; trial < 200; ++trial) {
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    uint32_t a[8], b[8];
    // Both states start equal and random, so the paths are compared from arbitrary chaining
    // values, not only from the start of a hash.
    for (int i = 0; i < 8; ++i) a[i] = b[i] = static_cast<uint32_t>(rng());
    // Blocks cycle through 1..9 and offsets through 0..15; for example, trial 20 runs 3 blocks
    // from offset 4.
    size_t blocks = 1 + trial % 9, offset = trial % 16;
    sha256_detail::CompressPortable(a, data.data() + offset, blocks);
    // Offsets 1 to 15 hand the fast path input that is not 16-byte aligned.
    fast(b, data.data() + offset, blocks);
    ASSERT_TRUE(std::equal(a, a + 8, b)) << "trial " << trial << " blocks " << blocks;
  }
}

}  // namespace
}  // namespace murn
