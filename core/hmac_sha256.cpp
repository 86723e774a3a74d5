/*
 * HMAC-SHA256 whose two padded-key hash states are computed once at construction, so each Mac
 * copies them instead of rehashing the key. PBKDF2 builds on it, running later iterations straight
 * on the compression function. Temporaries holding key-derived data are wiped through volatile
 * writes.
 */
#include <cstring>

#include "core/wallet_crypto.h"

namespace murn::wallet_crypto {

namespace {

// Writes the eight state words big-endian, the byte form of a SHA-256 digest.
void StoreBE(uint8_t* out, const uint32_t h[8]) {
  for (int i = 0; i < 8; ++i) {
    out[4 * i] = static_cast<uint8_t>(h[i] >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(h[i] >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(h[i] >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(h[i]);
  }
}

}  // namespace

void SecureWipe(void* p, size_t len) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (len--) *v++ = 0;
}

HmacSha256::HmacSha256(const uint8_t* key, size_t key_len) {
  uint8_t block[64] = {};
  // A key longer than the 64-byte block is replaced by its SHA-256 digest, then zero-padded like
  // shorter keys.
  if (key_len > 64) {
    SHA256 k;
    k.update(key, key_len);
    Bytes32 d = k.digest();
    std::memcpy(block, d.data(), d.size());
    SecureWipe(d.data(), d.size());
    SecureWipe(&k, sizeof k);
  } else if (key_len) {
    std::memcpy(block, key, key_len);
  }
  uint8_t pad[64];
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  inner_.update(pad, 64);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  outer_.update(pad, 64);
  SecureWipe(pad, sizeof pad);
  SecureWipe(block, sizeof block);
}

HmacSha256::~HmacSha256() {
  SecureWipe(&inner_, sizeof inner_);
  SecureWipe(&outer_, sizeof outer_);
}

Bytes32 HmacSha256::Mac(const uint8_t* data, size_t len) const {
  // Works on copies, so the keyed states stay reusable and Mac can be const.
  SHA256 in = inner_;
  in.update(data, len);
  Bytes32 d = in.digest();
  SHA256 out = outer_;
  out.update(d.data(), d.size());
  Bytes32 mac = out.digest();
  SecureWipe(&in, sizeof in);
  SecureWipe(&out, sizeof out);
  SecureWipe(d.data(), d.size());
  return mac;
}

Bytes32 HMAC_SHA256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len) {
  return HmacSha256(key, key_len).Mac(data, data_len);
}

Bytes32 PBKDF2_HMAC_SHA256(const uint8_t* password, size_t password_len, const uint8_t* salt, size_t salt_len,
                           uint32_t iterations) {
  HmacSha256 mac(password, password_len);
  Bytes first(salt, salt + salt_len);
  // Block index 1 as a 32-bit big-endian integer; only the first 32-byte output block is made.
  AppendBytes(first, Bytes{0, 0, 0, 1});
  Bytes32 u = mac.Mac(first.data(), first.size());
  Bytes32 t = u;
  SecureWipe(first.data(), first.size());

  // Every later U is the HMAC of a 32-byte message. After the 64-byte keyed
  // block, message plus padding fill exactly one block on both sides, with
  // the same padding: 0x80, zeros, and a length of 96 bytes (768 bits).
  uint8_t block[64] = {};
  std::memcpy(block, u.data(), 32);
  block[32] = 0x80;
  // 0x0300 is 768: the 64-byte key block plus the 32-byte message, times eight bits.
  block[62] = 0x03;
  block[63] = 0x00;
  const auto compress = sha256_detail::ActiveCompress();
  uint32_t st[8];
  for (uint32_t i = 1; i < iterations; ++i) {
    // Each round restarts from a cached keyed state and compresses one block. The digest
    // overwrites the first 32 bytes of block while the padding stays, so it becomes the next
    // message. Iterations of 0 or 1 return U1.
    std::memcpy(st, mac.Inner().h, sizeof st);
    compress(st, block, 1);
    StoreBE(block, st);
    std::memcpy(st, mac.Outer().h, sizeof st);
    compress(st, block, 1);
    StoreBE(block, st);
    for (int j = 0; j < 32; ++j) t[j] ^= block[j];
  }
  SecureWipe(st, sizeof st);
  SecureWipe(block, sizeof block);
  SecureWipe(u.data(), u.size());
  return t;
}

}  // namespace murn::wallet_crypto
