/*
 * Tests the compact difficulty encoding and the rules built on it, comparing each function's
 * output with fixed vectors. Compact bits expand to a 32-byte target, and a hash passes only if it
 * is strictly below that target. Block work grows as the target shrinks. The retarget and
 * next-bits tests check how the target is scaled over a window of block times, and which heights'
 * times are read. Median time takes the upper middle of the sorted stamps.
 */
#include "chain/difficulty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "core/hex.h"

namespace murn {
namespace {

// Fills every byte with `fill`, then overwrites the leading bytes with `prefix`; byte 0 is the
// most significant, as the hex comparisons show.
Bytes32 HashFromPrefix(std::initializer_list<uint8_t> prefix, uint8_t fill = 0) {
  Bytes32 h;
  h.fill(fill);
  size_t i = 0;
  for (uint8_t b : prefix) h[i++] = b;
  return h;
}

// Example: 0x1d00ffff has exponent 29, so the mantissa 00ffff lands at bytes 3..5, giving eight
// leading hex zeros before ffff.
TEST(CompactTarget, ExpandsMantissaAtTheExponentsPosition) {
  struct Case {
    uint32_t bits;
    const char* target_hex;  // empty: no target
  } cases[] = {
      {0x207fffff, "7fffff0000000000000000000000000000000000000000000000000000000000"},
      {0x20ffffff, "7fffff0000000000000000000000000000000000000000000000000000000000"},  // flag ignored
      {0x1f00ffff, "0000ffff00000000000000000000000000000000000000000000000000000000"},
      {0x1d00ffff, "00000000ffff0000000000000000000000000000000000000000000000000000"},
      {0x03123456, "0000000000000000000000000000000000000000000000000000000000123456"},
      {0x02123456, ""},
      {0x21123456, ""},
      {0x1f000000, ""},
      {0x1f800000, ""},  // flag alone is a zero mantissa
  };
  for (const auto& c : cases) {
    auto t = CompactToTarget(c.bits);
    // Only the first character is tested, so an empty expectation means CompactToTarget must
    // return nothing.
    if (*c.target_hex == 0) {
      EXPECT_FALSE(t.has_value()) << std::hex << c.bits;
    } else {
      ASSERT_TRUE(t.has_value()) << std::hex << c.bits;
      EXPECT_EQ(HashToHex(*t), c.target_hex) << std::hex << c.bits;
    }
  }
}

// Canonical bits need the 0x800000 flag clear, a nonzero mantissa and an exponent from 3 to 32;
// 0x03000001 passes even with leading zero mantissa bytes.
TEST(CompactTarget, CanonicalBits) {
  EXPECT_TRUE(IsCanonicalBits(0x207fffff));
  EXPECT_TRUE(IsCanonicalBits(0x1f00ffff));
  EXPECT_TRUE(IsCanonicalBits(0x03000001));
  EXPECT_FALSE(IsCanonicalBits(0x20ffffff));  // 0x800000 flag
  EXPECT_FALSE(IsCanonicalBits(0x1f000000));  // zero mantissa
  EXPECT_FALSE(IsCanonicalBits(0x0200ffff));
  EXPECT_FALSE(IsCanonicalBits(0x2100ffff));
  EXPECT_FALSE(IsCanonicalBits(0));
}

TEST(CompactTarget, HashMustBeStrictlyBelowTarget) {
  EXPECT_FALSE(HashMeetsBits(HashFromPrefix({0x7F, 0xFF, 0xFF, 0x00}), 0x207fffff));
  EXPECT_FALSE(HashMeetsBits(HashFromPrefix({0x7F, 0xFF, 0xFF}), 0x207fffff));  // equal to the target
  // 7ffffe followed by ff bytes stays below 7fffff00..., so a hash just under the target passes.
  EXPECT_TRUE(HashMeetsBits(HashFromPrefix({0x7F, 0xFF, 0xFE}, 0xFF), 0x207fffff));
  EXPECT_TRUE(HashMeetsBits(HashFromPrefix({}, 0x00), 0x207fffff));
  EXPECT_FALSE(HashMeetsBits(HashFromPrefix({0x80}), 0x207fffff));
  // Bits without a target fail whatever the hash.
  for (uint32_t bits : {0x0200ffffu, 0x2100ffffu, 0x1f000000u}) {
    EXPECT_FALSE(HashMeetsBits(HashFromPrefix({}, 0x00), bits)) << std::hex << bits;
  }
}

TEST(BlockWorkTest, IsTwoTo256OverTargetPlusOne) {
  struct Case {
    uint32_t bits;
    uint64_t work;
  } cases[] = {
      {0x207fffff, 2},
      {0x1f00ffff, 65'537},
      {0x1d00ffff, 4'295'032'833},
      {0x20000100, 65'535},
      {0x1f000000, 0},  // no target, no work
      {0x2100ffff, 0},
  };
  // Example: 0x1f00ffff has a target of 0xffff followed by 28 zero bytes, and the work works out
  // to 65,537.
  for (const auto& c : cases) EXPECT_EQ(BlockWork(c.bits), Uint256::FromU64(c.work)) << std::hex << c.bits;
  // The smallest target there is: 2^256 / 2.
  EXPECT_EQ(BlockWork(0x03000001), Uint256::FromU64(1) << 255);
}

TEST(BlockWorkTest, HarderTargetNeverCountsLess) {
  uint32_t samples[] = {0x207fffff, 0x20400000, 0x20000100, 0x2000ffff, 0x1f7fffff, 0x1f00ffff, 0x1f000808,
                        0x1e3fff00, 0x1d00ffff, 0x1c7fffff, 0x0400ffff, 0x03000001, 0x03000002, 0x1f000809};
  std::vector<std::pair<Bytes32, Uint256>> by_target;
  for (uint32_t b : samples) by_target.emplace_back(*CompactToTarget(b), BlockWork(b));
  // Orders from the easiest target to the hardest, so the work in each following entry must be at
  // least that of the one before.
  std::sort(by_target.begin(), by_target.end(), [](auto& x, auto& y) { return x.first > y.first; });
  for (size_t i = 1; i < by_target.size(); ++i) {
    EXPECT_GE(by_target[i].second, by_target[i - 1].second) << HashToHex(by_target[i].first);
  }
}

// The expected span is 60 seconds per block: 6,000 for a window of 100, and 86,400 for 1,440.
TEST(Retarget, Vectors) {
  struct Case {
    uint32_t bits, span;
    uint64_t window;
    uint32_t expect;
  } cases[] = {
      {0x1f00ffff, 6'000, 100, 0x1f00ffff},     // on schedule
      {0x1f00ffff, 1'000, 100, 0x1e3fff00},     // raised to 1,500, renormalised down
      {0x1f00ffff, 24'000, 100, 0x1f03fffc},    // four times slower
      {0x1f00ffff, 0xFFFFFFF0, 100, 0x1f03fffc},  // a wrapped span clamps to 240 x w
      {0x207fffff, 24'000, 100, 0x2001ffff},    // m' = 0x1FFFFFC, exponent capped at 32
      {0x207fffff, 90'000, 100, 0x2001ffff},
      {0x1f00ffff, 86'400, 1440, 0x1f00ffff},
      {0x03000100, 1'500, 100, 0x03000040},     // exponent 3 is never lowered
      {0x03000001, 1'500, 100, 0x03000001},     // a zero mantissa becomes 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetargetBits(c.bits, c.span, c.window), c.expect)
        << std::hex << c.bits << " span " << std::dec << c.span;
  }
}

// Blocks are stamped 60 seconds apart, so every span is on schedule; `asked` records which
// heights' times NextBitsAfter reads.
TEST(Retarget, NextBitsWindows) {
  std::set<uint64_t> asked;
  auto time_at = [&](uint64_t h) {
    asked.insert(h);
    return static_cast<uint32_t>(1'000'000 + h * 60);
  };
  const uint32_t genesis = 0x1f00ffff, tip_bits = 0x1f00aaaa;
  auto next = [&](uint64_t t) { return NextBitsAfter(t, tip_bits, 1'000'000 + uint32_t(t) * 60, genesis, time_at); };

  // Below height 100 the genesis bits come back without reading any time.
  EXPECT_EQ(next(0), genesis);
  EXPECT_EQ(next(99), genesis);
  EXPECT_TRUE(asked.empty());
  // The window starts at height t minus 100, so only height 0's time is read.
  EXPECT_EQ(next(100), tip_bits);  // on schedule, over heights 0..100
  EXPECT_EQ(asked, std::set<uint64_t>{0});
  asked.clear();
  EXPECT_EQ(next(150), tip_bits);
  EXPECT_EQ(next(1439), tip_bits);  // not a multiple of 100
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(next(1440), tip_bits);  // w = 1440 from here
  EXPECT_EQ(asked, std::set<uint64_t>{0});
  asked.clear();
  EXPECT_EQ(next(1500), tip_bits);  // a multiple of 100, not of 1440
  EXPECT_EQ(next(2880), tip_bits);
  // Of these three heights only 2880 retargets, so only its window start, 1440, is read.
  EXPECT_EQ(asked, std::set<uint64_t>{1440});
}

TEST(Retarget, TipStampedEarlierGrowsTargetFourfold) {
  auto time_at = [](uint64_t) { return uint32_t{2'000'000}; };
  // The tip is stamped before the window's start, so the span is taken as four times too slow:
  // 0x00ffff times 4 gives mantissa 0x03fffc.
  EXPECT_EQ(NextBitsAfter(100, 0x1f00ffff, 1'999'000, 0x1f00ffff, time_at), 0x1f03fffcu);
}

TEST(MedianTime, UpperMiddleOfSortedTimes) {
  EXPECT_EQ(MedianOfTimes({5}), 5u);
  // For {3, 9} the upper middle, 9, is taken rather than an average.
  EXPECT_EQ(MedianOfTimes({9, 3}), 9u);
  EXPECT_EQ(MedianOfTimes({11, 1, 10, 2, 9, 3, 8, 4, 7, 5, 6}), 6u);
}

}  // namespace
}  // namespace murn
