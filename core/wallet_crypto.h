// The key-blob cipher: secrets on disk are stored as
//   salt(32) ‖ nonce(12) ‖ tag(16) ‖ ciphertext(n)
// with key = PBKDF2-HMAC-SHA256(password, salt, 300,000 iterations), the data
// encrypted by ChaCha20 from block counter 1, and the tag Poly1305 over the
// ciphertext alone under the one-time key of block 0. The tag is not the
// ChaCha20-Poly1305 AEAD tag, so a stock AEAD cannot read these blobs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/bytes.h"
#include "core/sha256.h"

namespace murn::wallet_crypto {

using Bytes12 = std::array<uint8_t, 12>;
using Bytes16 = std::array<uint8_t, 16>;

inline constexpr uint32_t WALLET_KDF_ITERATIONS = 300'000;
inline constexpr size_t WALLET_SALT_SIZE = 32;
inline constexpr size_t WALLET_NONCE_SIZE = 12;
inline constexpr size_t WALLET_TAG_SIZE = 16;
inline constexpr size_t WALLET_HEADER_SIZE = WALLET_SALT_SIZE + WALLET_NONCE_SIZE + WALLET_TAG_SIZE;

inline constexpr char ERR_CSPRNG[] = "CSPRNG failure \u2014 cannot generate salt/nonce safely";
inline constexpr char ERR_TOO_SMALL[] = "Invalid wallet file \u2014 too small";
inline constexpr char ERR_DECRYPT[] = "Wallet decryption failed \u2014 wrong password or file corrupted";

// Overwrites memory in a way the compiler may not drop.
void SecureWipe(void* p, size_t len);

// HMAC-SHA256 keyed once: the inner and outer states after absorbing the
// padded key, so each further MAC costs only the message's compressions.
class HmacSha256 {
 public:
  HmacSha256(const uint8_t* key, size_t key_len);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  Bytes32 Mac(const uint8_t* data, size_t len) const;

  const SHA256& Inner() const { return inner_; }
  const SHA256& Outer() const { return outer_; }

 private:
  SHA256 inner_;
  SHA256 outer_;
};

Bytes32 HMAC_SHA256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len);

// One 32-byte output block of PBKDF2 with HMAC-SHA256; two SHA-256
// compressions per iteration after the first.
Bytes32 PBKDF2_HMAC_SHA256(const uint8_t* password, size_t password_len, const uint8_t* salt, size_t salt_len,
                           uint32_t iterations);

// The ChaCha20 state: constants, key, block counter (word 12), nonce.
class ChaCha20 {
 public:
  ChaCha20(const uint8_t key[32], const uint8_t nonce[12], uint32_t counter);
  ~ChaCha20();
  ChaCha20(const ChaCha20&) = delete;
  ChaCha20& operator=(const ChaCha20&) = delete;

  // Writes the key-stream block for the current counter, then advances it.
  void block(uint8_t out[64]);
  // XORs the key stream into data, block by block from the current counter.
  void Apply(uint8_t* data, size_t len);

  uint32_t state[16];
};

// Poly1305 accumulator over 16-byte blocks (r clamped, h, s).
class Poly1305 {
 public:
  explicit Poly1305(const uint8_t key[32]);
  ~Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;

  // len <= 16. A full block carries the 2^128 bit; a shorter final block is
  // padded with one 0x01 byte instead.
  void block(const uint8_t* data, size_t len, bool final);
  // (h + s) mod 2^128, little-endian.
  Bytes16 finish();

 private:
  uint32_t r_[5];
  uint32_t h_[5];
  uint32_t s_[4];
};

Bytes16 poly1305_tag(const uint8_t key[32], const uint8_t* data, size_t len);

// Fresh random salt and nonce; throws ERR_CSPRNG when the system cannot
// supply them.
Bytes EncryptWallet(const std::string& plaintext, const std::string& password);
// Deterministic form with the caller's salt and nonce.
Bytes EncryptWalletWith(const std::string& plaintext, const std::string& password, const Bytes32& salt,
                        const Bytes12& nonce);
// Throws std::runtime_error ERR_TOO_SMALL or ERR_DECRYPT; a wrong password
// and a damaged blob are not told apart.
std::string DecryptWallet(const Bytes& blob, const std::string& password);

}  // namespace murn::wallet_crypto
