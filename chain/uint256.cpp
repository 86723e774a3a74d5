/*
 * Implements the 256-bit unsigned type on four 64-bit limbs, least significant first, with
 * conversions to big-endian bytes, hex, u64 and double. Addition carries through a 128-bit
 * accumulator, and subtraction adds the two's complement. Division shifts and subtracts using the
 * shifts and comparison. All results wrap modulo 2^256 except in SaturatingAdd.
 */
#include "chain/uint256.h"

namespace murn {

Uint256 Uint256::Max() {
  Uint256 r;
  r.limbs_.fill(~uint64_t{0});
  return r;
}

Uint256 Uint256::FromBigEndian(const Bytes32& be) {
  Uint256 r;
  for (int i = 0; i < 4; ++i) {
    uint64_t v = 0;
    // Limb 3 takes bytes 0..7 and limb 0 takes bytes 24..31, each read most significant byte
    // first.
    for (int k = 0; k < 8; ++k) v = v << 8 | be[static_cast<size_t>(8 * (3 - i) + k)];
    r.limbs_[static_cast<size_t>(i)] = v;
  }
  return r;
}

Bytes32 Uint256::ToBigEndian() const {
  Bytes32 out{};
  for (int i = 0; i < 4; ++i) {
    uint64_t v = limbs_[static_cast<size_t>(i)];
    for (int k = 7; k >= 0; --k) {
      out[static_cast<size_t>(8 * (3 - i) + k)] = static_cast<uint8_t>(v);
      v >>= 8;
    }
  }
  return out;
}

std::string Uint256::ToHex() const {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (uint8_t b : ToBigEndian()) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

uint64_t Uint256::SaturatedU64() const {
  if (limbs_[1] | limbs_[2] | limbs_[3]) return ~uint64_t{0};
  return limbs_[0];
}

double Uint256::ToDouble() const {
  double r = 0;
  // Horner's rule in base 2^64 from the top limb down; bits beyond a double's precision are
  // rounded.
  for (int i = 3; i >= 0; --i) r = r * 18446744073709551616.0 + static_cast<double>(limbs_[static_cast<size_t>(i)]);
  return r;
}

int Uint256::BitLength() const {
  for (int i = 3; i >= 0; --i) {
    uint64_t v = limbs_[static_cast<size_t>(i)];
    // The zero check matters, since __builtin_clzll is undefined for 0; limb 1 = 5 gives 64 + 3 =
    // 67.
    if (v) return 64 * i + (64 - __builtin_clzll(v));
  }
  return 0;
}

Uint256 Uint256::operator+(const Uint256& o) const {
  Uint256 r;
  unsigned __int128 carry = 0;
  for (size_t i = 0; i < 4; ++i) {
    carry += static_cast<unsigned __int128>(limbs_[i]) + o.limbs_[i];
    r.limbs_[i] = static_cast<uint64_t>(carry);
    carry >>= 64;
  }
  return r;
}

Uint256 Uint256::operator~() const {
  Uint256 r;
  for (size_t i = 0; i < 4; ++i) r.limbs_[i] = ~limbs_[i];
  return r;
}

// ~o + 1 is -o modulo 2^256, so 3 - 5 wraps to Max() - 1.
Uint256 Uint256::operator-(const Uint256& o) const { return *this + (~o + FromU64(1)); }

Uint256 Uint256::operator<<(unsigned n) const {
  Uint256 r;
  if (n >= 256) return r;
  const unsigned limb_shift = n / 64, bit_shift = n % 64;
  for (unsigned i = 3 + 1; i-- > limb_shift;) {
    uint64_t v = limbs_[i - limb_shift] << bit_shift;
    if (bit_shift && i > limb_shift) v |= limbs_[i - limb_shift - 1] >> (64 - bit_shift);
    r.limbs_[i] = v;
  }
  return r;
}

Uint256 Uint256::operator>>(unsigned n) const {
  Uint256 r;
  if (n >= 256) return r;
  const unsigned limb_shift = n / 64, bit_shift = n % 64;
  for (unsigned i = 0; i + limb_shift < 4; ++i) {
    uint64_t v = limbs_[i + limb_shift] >> bit_shift;
    if (bit_shift && i + limb_shift + 1 < 4) v |= limbs_[i + limb_shift + 1] << (64 - bit_shift);
    r.limbs_[i] = v;
  }
  return r;
}

Uint256 Uint256::operator/(const Uint256& d) const {
  if (d.IsZero() || *this < d) return Uint256{};
  // Shift-and-subtract, starting from the highest bit where d fits.
  const int shift = BitLength() - d.BitLength();
  Uint256 rem = *this, q;
  Uint256 div = d << static_cast<unsigned>(shift);
  // E.g. 10 / 3: shift is 4 - 2 = 2 and div is 12; s=2 does not subtract, s=1 subtracts 6 (rem 4),
  // s=0 subtracts 3 (rem 1), giving q = 3.
  for (int s = shift; s >= 0; --s) {
    if (rem >= div) {
      rem = rem - div;
      q.limbs_[static_cast<size_t>(s / 64)] |= uint64_t{1} << (s % 64);
    }
    div = div >> 1;
  }
  return q;
}

Uint256 Uint256::SaturatingAdd(const Uint256& o) const {
  Uint256 r = *this + o;
  // An unsigned wrap leaves the sum below either operand, so a smaller result means overflow.
  return r < *this ? Max() : r;
}

}  // namespace murn
