/*
 * Computes SHA-256 with a block compressor picked at run time. update buffers partial blocks in
 * buf and passes runs of whole blocks straight to the active compressor, and digest pads through
 * update. The active compressor is one atomic function pointer, set on first use to
 * CompressAccelerated's result when it is not null and to CompressPortable otherwise.
 */
#include "core/sha256.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace murn {

const uint32_t SHA256::K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace sha256_detail {
namespace {

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

CompressFn Choose() {
  CompressFn fast = CompressAccelerated();
  return fast ? fast : &CompressPortable;
}

std::atomic<CompressFn>& Active() {
  // Initialized once on first use, so Choose runs only then or when SetCompress gets null.
  static std::atomic<CompressFn> fn{Choose()};
  return fn;
}

}  // namespace

void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) {
  uint32_t w[64];
  while (blocks--) {
    for (int i = 0; i < 16; ++i) w[i] = Be32(data + 4 * i);
    // Expands the 16 big-endian message words into the 64-word schedule.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    // 64 rounds, each using one round constant and one schedule word; afterwards the eight working
    // words add into state.
    for (int i = 0; i < 64; ++i) {
      uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = h + S1 + ch + SHA256::K[i] + w[i];
      uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = S0 + maj;
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
    data += 64;
  }
}

// Relaxed order suffices here, since only the pointer is published, with no other data tied to it.
CompressFn ActiveCompress() { return Active().load(std::memory_order_relaxed); }
// A null fn restores the automatic choice.
void SetCompress(CompressFn fn) { Active().store(fn ? fn : Choose(), std::memory_order_relaxed); }

}  // namespace sha256_detail

SHA256::SHA256()
    : h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      bits(0),
      buf{},
      fill(0) {}

void SHA256::transform() { sha256_detail::ActiveCompress()(h, buf, 1); }

void SHA256::update(const uint8_t* data, size_t len) {
  if (len == 0) return;  // data may be null then; memcpy must not see it
  bits += uint64_t(len) * 8;
  // Tops up a partly filled buf first; if the input runs out before 64 bytes, it stays buffered
  // and the call returns.
  if (fill) {
    size_t take = 64 - fill < len ? 64 - fill : len;
    std::memcpy(buf + fill, data, take);
    fill += take;
    data += take;
    len -= take;
    if (fill < 64) return;
    transform();
    fill = 0;
  }
  // Whole blocks straight from the input, without copying through buf.
  if (len >= 64) {
    size_t blocks = len / 64;
    sha256_detail::ActiveCompress()(h, data, blocks);
    data += blocks * 64;
    len -= blocks * 64;
  }
  // Fewer than 64 bytes remain and buf is empty, so they start a new partial block.
  if (len) {
    std::memcpy(buf, data, len);
    fill = len;
  }
}

Bytes32 SHA256::digest() {
  // Read before padding, since update counts the padding bits too.
  uint64_t total = bits;
  uint8_t pad[72] = {0x80};
  // The length must end the last block: fill 20 gives 36 pad bytes plus 8, ending at 64, while
  // fill 60 gives 60 plus 8, filling two blocks.
  size_t padlen = (fill < 56) ? 56 - fill : 120 - fill;
  // Bit count big-endian, most significant byte first.
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<uint8_t>(total >> (56 - 8 * i));
  update(pad, padlen + 8);
  Bytes32 out;
  // Big-endian words. Written as whole words because g++ turns the byte-wise
  // form into a slow vector shuffle.
  for (int i = 0; i < 8; ++i) {
    uint32_t word = h[i];
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out.data() + 4 * i, &word, 4);
  }
  return out;
}

}  // namespace murn
