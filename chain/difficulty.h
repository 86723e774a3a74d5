// Compact difficulty bits, targets, retargeting and work: pure arithmetic, no
// chain state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "chain/uint256.h"
#include "core/bytes.h"

namespace murn {

// Bits answered for the block that would start an empty chain.
inline constexpr uint32_t EMPTY_CHAIN_BITS = 0x1F000808;
// The regression-test network never retargets.
inline constexpr uint32_t REGTEST_FIXED_BITS = 0x207fffff;
inline constexpr uint32_t TARGET_SPACING_SECONDS = 60;
// Tips up to this height keep the genesis block's bits.
inline constexpr uint64_t GENESIS_BITS_LAST_TIP = 99;
inline constexpr uint64_t EARLY_RETARGET_WINDOW = 100;
inline constexpr uint64_t RETARGET_WINDOW = 1440;
// The measured span is held within a factor of four of the intended one.
inline constexpr uint32_t MIN_SPAN_PER_BLOCK = 15;
inline constexpr uint32_t MAX_SPAN_PER_BLOCK = 240;
inline constexpr size_t MEDIAN_TIME_BLOCKS = 11;

// Exponent and mantissa of compact bits; the 0x800000 flag is not part of
// the mantissa.
inline uint32_t BitsExponent(uint32_t bits) { return bits >> 24; }
inline uint32_t BitsMantissa(uint32_t bits) { return bits & 0x7FFFFF; }

// Bits the chain accepts in a header: no 0x800000 flag, a non-zero mantissa
// and an exponent of 3 to 32.
bool IsCanonicalBits(uint32_t bits);

// The 256-bit target m × 256^(e − 3) as 32 big-endian bytes, ignoring the
// flag bit. Empty when the mantissa is 0 or the exponent is outside 3..32.
std::optional<Bytes32> CompactToTarget(uint32_t bits);

// The hash, read big-endian in its stored byte order, is strictly below the
// target.
bool HashBelowTarget(const Bytes32& hash, const Bytes32& target);
// False whenever the bits expand to no target.
bool HashMeetsBits(const Bytes32& hash, uint32_t bits);

// Work of one block: floor(2^256 / (target + 1)). Bits without a target
// count no work.
Uint256 BlockWork(uint32_t bits);

// Retarget window for the block after a tip at this height.
uint64_t RetargetWindow(uint64_t tip_height);
// One retarget step from the tip's bits over a measured span (seconds,
// already taken modulo 2^32) of `window` blocks.
uint32_t RetargetBits(uint32_t tip_bits, uint32_t span, uint64_t window);

// Bits for the block after a tip at `tip_height`. `time_at` answers the
// header time of an ancestor at a given height of the same branch; it is
// asked only on retarget heights.
uint32_t NextBitsAfter(uint64_t tip_height, uint32_t tip_bits, uint32_t tip_time, uint32_t genesis_bits,
                       const std::function<uint32_t(uint64_t)>& time_at);

// The element at index count/2 of the sorted times (the upper middle for an
// even count). The list must not be empty.
uint32_t MedianOfTimes(std::vector<uint32_t> times);

}  // namespace murn
