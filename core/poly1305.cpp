// Poly1305 in radix 2^26: five limbs, so every product fits 64 bits.
#include <cstring>

#include "core/wallet_crypto.h"

namespace murn::wallet_crypto {

namespace {
constexpr uint32_t MASK26 = 0x3ffffff;
}

Poly1305::Poly1305(const uint8_t key[32]) {
  // r is clamped with 0x0ffffffc0ffffffc0ffffffc0fffffff while it is split.
  r_[0] = ReadU32LE(key + 0) & 0x3ffffff;
  r_[1] = (ReadU32LE(key + 3) >> 2) & 0x3ffff03;
  r_[2] = (ReadU32LE(key + 6) >> 4) & 0x3ffc0ff;
  r_[3] = (ReadU32LE(key + 9) >> 6) & 0x3f03fff;
  r_[4] = (ReadU32LE(key + 12) >> 8) & 0x00fffff;
  for (auto& h : h_) h = 0;
  for (int i = 0; i < 4; ++i) s_[i] = ReadU32LE(key + 16 + 4 * i);
}

Poly1305::~Poly1305() {
  SecureWipe(r_, sizeof r_);
  SecureWipe(h_, sizeof h_);
  SecureWipe(s_, sizeof s_);
}

void Poly1305::block(const uint8_t* data, size_t len, bool final) {
  uint8_t m[16] = {};
  if (len > 16) len = 16;
  if (len) std::memcpy(m, data, len);
  uint32_t hibit = 1u << 24;  // 2^128 in the top limb
  if (final && len < 16) {
    m[len] = 1;
    hibit = 0;
  }

  uint32_t h0 = h_[0] + (ReadU32LE(m + 0) & MASK26);
  uint32_t h1 = h_[1] + ((ReadU32LE(m + 3) >> 2) & MASK26);
  uint32_t h2 = h_[2] + ((ReadU32LE(m + 6) >> 4) & MASK26);
  uint32_t h3 = h_[3] + ((ReadU32LE(m + 9) >> 6) & MASK26);
  uint32_t h4 = h_[4] + ((ReadU32LE(m + 12) >> 8) | hibit);

  const uint64_t r0 = r_[0], r1 = r_[1], r2 = r_[2], r3 = r_[3], r4 = r_[4];
  // 2^130 = 5 mod p, so limbs that overflow the top wrap multiplied by 5.
  const uint64_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;

  uint64_t d0 = h0 * r0 + h1 * s4 + h2 * s3 + h3 * s2 + uint64_t(h4) * s1;
  uint64_t d1 = h0 * r1 + h1 * r0 + h2 * s4 + h3 * s3 + uint64_t(h4) * s2;
  uint64_t d2 = h0 * r2 + h1 * r1 + h2 * r0 + h3 * s4 + uint64_t(h4) * s3;
  uint64_t d3 = h0 * r3 + h1 * r2 + h2 * r1 + h3 * r0 + uint64_t(h4) * s4;
  uint64_t d4 = h0 * r4 + h1 * r3 + h2 * r2 + h3 * r1 + uint64_t(h4) * r0;

  uint64_t c = d0 >> 26;
  h0 = static_cast<uint32_t>(d0) & MASK26;
  d1 += c;
  c = d1 >> 26;
  h1 = static_cast<uint32_t>(d1) & MASK26;
  d2 += c;
  c = d2 >> 26;
  h2 = static_cast<uint32_t>(d2) & MASK26;
  d3 += c;
  c = d3 >> 26;
  h3 = static_cast<uint32_t>(d3) & MASK26;
  d4 += c;
  c = d4 >> 26;
  h4 = static_cast<uint32_t>(d4) & MASK26;
  h0 += static_cast<uint32_t>(c * 5);
  c = h0 >> 26;
  h0 &= MASK26;
  h1 += static_cast<uint32_t>(c);

  h_[0] = h0;
  h_[1] = h1;
  h_[2] = h2;
  h_[3] = h3;
  h_[4] = h4;
  SecureWipe(m, sizeof m);
}

Bytes16 Poly1305::finish() {
  uint32_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3], h4 = h_[4];

  // Full carry, so every limb is below 2^26 and h < 2^130 + small.
  uint32_t c = h1 >> 26;
  h1 &= MASK26;
  h2 += c;
  c = h2 >> 26;
  h2 &= MASK26;
  h3 += c;
  c = h3 >> 26;
  h3 &= MASK26;
  h4 += c;
  c = h4 >> 26;
  h4 &= MASK26;
  h0 += c * 5;
  c = h0 >> 26;
  h0 &= MASK26;
  h1 += c;

  // g = h + 5 - 2^130; take g when it did not borrow, i.e. h >= p. Chosen by
  // mask, without a branch on secret data.
  uint32_t g0 = h0 + 5;
  c = g0 >> 26;
  g0 &= MASK26;
  uint32_t g1 = h1 + c;
  c = g1 >> 26;
  g1 &= MASK26;
  uint32_t g2 = h2 + c;
  c = g2 >> 26;
  g2 &= MASK26;
  uint32_t g3 = h3 + c;
  c = g3 >> 26;
  g3 &= MASK26;
  uint32_t g4 = h4 + c - (1u << 26);

  uint32_t mask = (g4 >> 31) - 1;  // all ones when g4 did not go negative
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & mask);
  h3 = (h3 & ~mask) | (g3 & mask);
  h4 = (h4 & ~mask) | (g4 & mask);

  // Repack to 4 x 32 bits (mod 2^128) and add s.
  uint32_t w0 = h0 | (h1 << 26);
  uint32_t w1 = (h1 >> 6) | (h2 << 20);
  uint32_t w2 = (h2 >> 12) | (h3 << 14);
  uint32_t w3 = (h3 >> 18) | (h4 << 8);

  uint64_t f = uint64_t(w0) + s_[0];
  Bytes16 tag;
  WriteU32LE(tag.data() + 0, static_cast<uint32_t>(f));
  f = uint64_t(w1) + s_[1] + (f >> 32);
  WriteU32LE(tag.data() + 4, static_cast<uint32_t>(f));
  f = uint64_t(w2) + s_[2] + (f >> 32);
  WriteU32LE(tag.data() + 8, static_cast<uint32_t>(f));
  f = uint64_t(w3) + s_[3] + (f >> 32);
  WriteU32LE(tag.data() + 12, static_cast<uint32_t>(f));
  return tag;
}

Bytes16 poly1305_tag(const uint8_t key[32], const uint8_t* data, size_t len) {
  Poly1305 p(key);
  while (len >= 16) {
    p.block(data, 16, false);
    data += 16;
    len -= 16;
  }
  if (len) p.block(data, len, true);
  return p.finish();
}

}  // namespace murn::wallet_crypto
