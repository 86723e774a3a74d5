/*
 * Computes RIPEMD-160: update gathers input in buf and calls Transform at each full 64-byte block,
 * and digest pads through update. Transform runs two lines of 80 steps over one block, each
 * choosing message words and rotations from its own tables, and folds both lines into h.
 */
#include "core/ripemd160.h"

#include <cstring>

namespace murn {

// Message-word index for each step of the left line; RR holds the right line's.
const uint8_t RIPEMD160::RL[80] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 7, 4, 13, 1, 10, 6, 15, 3, 12, 0, 9, 5, 2, 14, 11, 8,
    3, 10, 14, 4, 9, 15, 8, 1, 2, 7, 0, 6, 13, 11, 5, 12, 1, 9, 11, 10, 0, 8, 12, 4, 13, 3, 7, 15, 14, 5, 6, 2,
    4, 0, 5, 9, 7, 12, 2, 10, 14, 1, 3, 8, 11, 6, 15, 13};
const uint8_t RIPEMD160::RR[80] = {
    5, 14, 7, 0, 9, 2, 11, 4, 13, 6, 15, 8, 1, 10, 3, 12, 6, 11, 3, 7, 0, 13, 5, 10, 14, 15, 8, 12, 4, 9, 1, 2,
    15, 5, 1, 3, 7, 14, 6, 9, 11, 8, 12, 2, 10, 0, 4, 13, 8, 6, 4, 1, 3, 11, 15, 0, 5, 12, 2, 13, 9, 7, 10, 14,
    12, 15, 10, 4, 1, 5, 8, 7, 6, 2, 13, 14, 0, 3, 9, 11};
// Rotation amount for each step of the left line; SR holds the right line's.
const uint8_t RIPEMD160::SL[80] = {
    11, 14, 15, 12, 5, 8, 7, 9, 11, 13, 14, 15, 6, 7, 9, 8, 7, 6, 8, 13, 11, 9, 7, 15, 7, 12, 15, 9, 11, 7, 13, 12,
    11, 13, 6, 7, 14, 9, 13, 15, 14, 8, 13, 6, 5, 12, 7, 5, 11, 12, 14, 15, 14, 15, 9, 8, 9, 14, 5, 6, 8, 6, 5, 12,
    9, 15, 5, 11, 6, 8, 13, 12, 5, 12, 13, 14, 11, 8, 5, 6};
const uint8_t RIPEMD160::SR[80] = {
    8, 9, 9, 11, 13, 15, 15, 5, 7, 7, 8, 11, 14, 14, 12, 6, 9, 13, 15, 7, 12, 8, 9, 11, 7, 7, 12, 7, 6, 15, 13, 11,
    9, 7, 15, 11, 8, 6, 6, 14, 12, 13, 5, 14, 13, 13, 7, 5, 15, 5, 8, 11, 14, 14, 6, 14, 6, 9, 12, 9, 12, 5, 15, 8,
    8, 5, 12, 9, 12, 5, 14, 6, 8, 13, 6, 5, 15, 13, 11, 11};
const uint32_t RIPEMD160::KL[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
const uint32_t RIPEMD160::KR[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

namespace {

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One boolean function per group of 16 steps; the right line takes them in reverse order through 4
// - round.
inline uint32_t F(int round, uint32_t x, uint32_t y, uint32_t z) {
  switch (round) {
    case 0: return x ^ y ^ z;
    case 1: return (x & y) | (~x & z);
    case 2: return (x | ~y) ^ z;
    case 3: return (x & z) | (y & ~z);
    default: return x ^ (y | ~z);
  }
}

}  // namespace

RIPEMD160::RIPEMD160()
    : h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, bits(0), buf{}, fill(0) {}

void RIPEMD160::Transform() {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadU32LE(buf + 4 * i);
  uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (int j = 0; j < 80; ++j) {
    int round = j / 16;
    uint32_t t = Rol(al + F(round, bl, cl, dl) + x[RL[j]] + KL[round], SL[j]) + el;
    al = el;
    el = dl;
    dl = Rol(cl, 10);
    cl = bl;
    bl = t;
    t = Rol(ar + F(4 - round, br, cr, dr) + x[RR[j]] + KR[round], SR[j]) + er;
    ar = er;
    er = dr;
    dr = Rol(cr, 10);
    cr = br;
    br = t;
  }
  // t holds the new h[0]: it needs the old h[1], which the next line replaces, while the old h[0]
  // is still needed for h[4].
  uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
}

void RIPEMD160::update(const uint8_t* data, size_t len) {
  bits += uint64_t(len) * 8;
  while (len) {
    // Fills buf up to 64 bytes; a full buffer is compressed and reset, so fill stays below 64
    // between calls.
    size_t take = 64 - fill < len ? 64 - fill : len;
    std::memcpy(buf + fill, data, take);
    fill += take;
    data += take;
    len -= take;
    if (fill == 64) {
      Transform();
      fill = 0;
    }
  }
}

Bytes20 RIPEMD160::digest() {
  // Read before padding, since update adds the padding's bits too.
  uint64_t total = bits;
  uint8_t pad[72] = {0x80};
  // Pads so that fill plus padlen ends at 56 mod 64, leaving 8 bytes for the length: fill 10 gives
  // 46, and fill 60 gives 60 and spills into a second block.
  size_t padlen = (fill < 56) ? 56 - fill : 120 - fill;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<uint8_t>(total >> (8 * i));
  update(pad, padlen + 8);
  Bytes20 out;
  for (int i = 0; i < 5; ++i) WriteU32LE(out.data() + 4 * i, h[i]);
  return out;
}

}  // namespace murn
