/*
 * Produces the ChaCha20 keystream from a 32-byte key, a 12-byte nonce and a 32-bit block counter,
 * and XORs it into data, so the same call both encrypts and decrypts.
 */
#include <cstring>

#include "core/wallet_crypto.h"

namespace murn::wallet_crypto {

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void QuarterRound(uint32_t* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] = Rotl(x[d] ^ x[a], 16);
  x[c] += x[d];
  x[b] = Rotl(x[b] ^ x[c], 12);
  x[a] += x[b];
  x[d] = Rotl(x[d] ^ x[a], 8);
  x[c] += x[d];
  x[b] = Rotl(x[b] ^ x[c], 7);
}

}  // namespace

ChaCha20::ChaCha20(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter) {
  state[0] = 0x61707865;  // "expand 32-byte k"
  state[1] = 0x3320646e;
  state[2] = 0x79622d32;
  state[3] = 0x6b206574;
  // Key words fill slots 4 to 11, the counter slot 12 and the nonce slots 13 to 15, all read
  // little-endian.
  for (int i = 0; i < 8; ++i) state[4 + i] = ReadU32LE(key + 4 * i);
  state[12] = counter;
  for (int i = 0; i < 3; ++i) state[13 + i] = ReadU32LE(nonce + 4 * i);
}

ChaCha20::~ChaCha20() { SecureWipe(state, sizeof state); }

void ChaCha20::block(uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, state, sizeof x);
  // Ten passes of four column and four diagonal quarter rounds make twenty rounds.
  for (int round = 0; round < 10; ++round) {
    QuarterRound(x, 0, 4, 8, 12);
    QuarterRound(x, 1, 5, 9, 13);
    QuarterRound(x, 2, 6, 10, 14);
    QuarterRound(x, 3, 7, 11, 15);
    QuarterRound(x, 0, 5, 10, 15);
    QuarterRound(x, 1, 6, 11, 12);
    QuarterRound(x, 2, 7, 8, 13);
    QuarterRound(x, 3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) WriteU32LE(out + 4 * i, x[i] + state[i]);
  SecureWipe(x, sizeof x);
  // The counter steps after every block, so each call yields a new keystream block.
  ++state[12];
}

void ChaCha20::Apply(uint8_t* data, size_t len) {
  uint8_t ks[64];
  while (len > 0) {
    block(ks);
    // A short last piece uses only the front of its block; the rest is dropped and the next call
    // starts on a fresh block.
    size_t n = len < 64 ? len : 64;
    for (size_t i = 0; i < n; ++i) data[i] ^= ks[i];
    data += n;
    len -= n;
  }
  SecureWipe(ks, sizeof ks);
}

}  // namespace murn::wallet_crypto
