// Unsigned 256-bit integer for targets and proof-of-work sums.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace murn {

class Uint256 {
 public:
  constexpr Uint256() = default;
  static constexpr Uint256 FromU64(uint64_t v) {
    Uint256 r;
    r.limbs_[0] = v;
    return r;
  }
  static Uint256 Max();
  // 32 bytes, most significant first.
  static Uint256 FromBigEndian(const Bytes32& be);
  Bytes32 ToBigEndian() const;
  // 64 lowercase hex digits, most significant first.
  std::string ToHex() const;

  uint64_t Limb(int i) const { return limbs_[i]; }
  bool IsZero() const { return (limbs_[0] | limbs_[1] | limbs_[2] | limbs_[3]) == 0; }
  // Low 64 bits, or UINT64_MAX when the value does not fit.
  uint64_t SaturatedU64() const;
  double ToDouble() const;
  // Index of the highest set bit plus one; 0 for zero.
  int BitLength() const;

  // Wrapping arithmetic modulo 2^256.
  Uint256 operator+(const Uint256& o) const;
  Uint256 operator-(const Uint256& o) const;
  Uint256 operator~() const;
  Uint256 operator<<(unsigned n) const;
  Uint256 operator>>(unsigned n) const;
  // Quotient of a long division; divisor zero answers zero.
  Uint256 operator/(const Uint256& d) const;

  // Sum clamped at Max(): a running total of work never wraps.
  Uint256 SaturatingAdd(const Uint256& o) const;

  friend bool operator==(const Uint256&, const Uint256&) = default;
  friend std::strong_ordering operator<=>(const Uint256& a, const Uint256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] <=> b.limbs_[i];
    }
    return std::strong_ordering::equal;
  }

 private:
  std::array<uint64_t, 4> limbs_{};  // least significant first
};

// Cumulative proof of work of a branch.
using ChainWork = Uint256;

}  // namespace murn
