/*
 * Pure compact-bits arithmetic: bits expand to a 32-byte big-endian target, hashes compare against
 * it bytewise, work derives from it, and retargeting rescales the tip's mantissa by the measured
 * span once per window.
 */
#include "chain/difficulty.h"

#include <algorithm>

namespace murn {

bool IsCanonicalBits(uint32_t bits) {
  const uint32_t e = BitsExponent(bits);
  return (bits & 0x800000) == 0 && BitsMantissa(bits) != 0 && e >= 3 && e <= 32;
}

std::optional<Bytes32> CompactToTarget(uint32_t bits) {
  const uint32_t e = BitsExponent(bits);
  if (BitsMantissa(bits) == 0 || e < 3 || e > 32) return std::nullopt;
  Bytes32 t{};
  // Exponent e places the three mantissa bytes at indices 32−e to 34−e, the & 0x7F dropping the
  // flag: e=4 with mantissa 0x012345 gives target 0x01234500, and e=3 gives the mantissa itself.
  t[32 - e] = static_cast<uint8_t>((bits >> 16) & 0x7F);
  t[33 - e] = static_cast<uint8_t>(bits >> 8);
  t[34 - e] = static_cast<uint8_t>(bits);
  return t;
}

bool HashBelowTarget(const Bytes32& hash, const Bytes32& target) {
  return std::lexicographical_compare(hash.begin(), hash.end(), target.begin(), target.end());
}

bool HashMeetsBits(const Bytes32& hash, uint32_t bits) {
  const auto target = CompactToTarget(bits);
  return target && HashBelowTarget(hash, *target);
}

Uint256 BlockWork(uint32_t bits) {
  const auto target = CompactToTarget(bits);
  if (!target) return Uint256{};
  // 2^256 does not fit; floor(2^256 / (t + 1)) = floor((2^256 − 1 − t) / (t + 1)) + 1.
  const Uint256 t = Uint256::FromBigEndian(*target);
  // The top target byte is at most 0x7F, so t < 2^255 and t + 1 cannot wrap.
  return (~t) / (t + Uint256::FromU64(1)) + Uint256::FromU64(1);
}

uint64_t RetargetWindow(uint64_t tip_height) {
  return tip_height < RETARGET_WINDOW ? EARLY_RETARGET_WINDOW : RETARGET_WINDOW;
}

uint32_t RetargetBits(uint32_t tip_bits, uint32_t span, uint64_t window) {
  const uint64_t lo = MIN_SPAN_PER_BLOCK * window, hi = MAX_SPAN_PER_BLOCK * window;
  uint64_t s = span;
  if (s < lo) s = lo;
  if (s > hi) s = hi;
  uint32_t e = BitsExponent(tip_bits);
  // The span is first clamped to 15–240 s per block; with window 100 a 3000 s span halves the
  // mantissa (3000 / 6000) and so the target, making blocks harder.
  uint64_t m = s * BitsMantissa(tip_bits) / (uint64_t{TARGET_SPACING_SECONDS} * window);
  // Renormalises: a mantissa past 23 bits loses a byte and a small one gains one, keeping it clear
  // of the flag bit.
  if (m > 0x7FFFFF) {
    m >>= 8;
    ++e;
  } else if (m <= 0x7FFF && e > 3) {
    m <<= 8;
    --e;
  }
  e = std::clamp<uint32_t>(e, 3, 32);
  if (m == 0) m = 1;
  return e << 24 | static_cast<uint32_t>(m);
}

uint32_t NextBitsAfter(uint64_t tip_height, uint32_t tip_bits, uint32_t tip_time, uint32_t genesis_bits,
                       const std::function<uint32_t(uint64_t)>& time_at) {
  if (tip_height <= GENESIS_BITS_LAST_TIP) return genesis_bits;
  const uint64_t w = RetargetWindow(tip_height);
  // A tip at 1440 uses window 1440 and asks time_at(0); a tip at 1439 uses window 100 and keeps
  // its bits.
  if (tip_height % w != 0) return tip_bits;
  const uint32_t span = tip_time - time_at(tip_height - w);  // wraps for a tip stamped earlier
  return RetargetBits(tip_bits, span, w);
}

uint32_t MedianOfTimes(std::vector<uint32_t> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace murn
