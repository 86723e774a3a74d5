// Unsigned 256-bit integer, only as wide as private-key range checks need.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace murn {

struct U256 {
  std::array<uint64_t, 4> limbs{};  // least significant limb first

  // The 32 bytes read as a big-endian number.
  static constexpr U256 from_bytes(const uint8_t* p) {
    U256 v;
    for (int limb = 0; limb < 4; ++limb) {
      uint64_t x = 0;
      for (int i = 0; i < 8; ++i) x = x << 8 | p[(3 - limb) * 8 + i];
      v.limbs[static_cast<size_t>(limb)] = x;
    }
    return v;
  }

  constexpr bool IsZero() const { return (limbs[0] | limbs[1] | limbs[2] | limbs[3]) == 0; }

  constexpr std::strong_ordering operator<=>(const U256& o) const {
    for (int i = 3; i >= 0; --i) {
      auto c = limbs[static_cast<size_t>(i)] <=> o.limbs[static_cast<size_t>(i)];
      if (c != 0) return c;
    }
    return std::strong_ordering::equal;
  }
  constexpr bool operator==(const U256& o) const = default;
};

inline constexpr uint8_t FE_N_BYTES[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
// The secp256k1 group order n; a private key k is valid when 0 < k < n.
inline constexpr U256 FE_N = U256::from_bytes(FE_N_BYTES);

}  // namespace murn
