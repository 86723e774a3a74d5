/*
 * Seals and opens the wallet's password-protected blob. Both directions build BlobKeys from the
 * password, salt and nonce: it derives the key with PBKDF2, takes the one-time Poly1305 key from
 * ChaCha20 block 0, and wipes both when it goes out of scope. Encryption writes the header,
 * encrypts the body from block 1 and tags the ciphertext. Decryption checks the tag before it
 * decrypts anything. EncryptWallet only adds a fresh random salt and nonce.
 */
#include "core/wallet_crypto.h"

#include <cstring>
#include <stdexcept>

#include "core/compat_random.h"

namespace murn::wallet_crypto {

namespace {

// Key from the password and salt, one-time Poly1305 key from block 0.
struct BlobKeys {
  Bytes32 key;
  // Holds a whole 64-byte key-stream block because ChaCha20::block writes that much.
  uint8_t one_time[64];

  BlobKeys(const std::string& password, const uint8_t* salt, const uint8_t* nonce) {
    key = PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(password.data()), password.size(), salt,
                             WALLET_SALT_SIZE, WALLET_KDF_ITERATIONS);
    ChaCha20 c(key.data(), nonce, 0);
    c.block(one_time);
  }
  ~BlobKeys() {
    SecureWipe(key.data(), key.size());
    SecureWipe(one_time, sizeof one_time);
  }
  BlobKeys(const BlobKeys&) = delete;
  BlobKeys& operator=(const BlobKeys&) = delete;
};

}  // namespace

Bytes EncryptWalletWith(const std::string& plaintext, const std::string& password, const Bytes32& salt,
                        const Bytes12& nonce) {
  BlobKeys keys(password, salt.data(), nonce.data());
  Bytes blob;
  blob.reserve(WALLET_HEADER_SIZE + plaintext.size());
  AppendBytes(blob, salt);
  AppendBytes(blob, nonce);
  // Zero-fills the tag slot so the body starts at its final offset; the tag can only be computed
  // once the body is encrypted.
  blob.resize(WALLET_HEADER_SIZE);  // tag, filled in below
  AppendBytes(blob, reinterpret_cast<const uint8_t*>(plaintext.data()), plaintext.size());
  uint8_t* body = blob.data() + WALLET_HEADER_SIZE;
  // Starting at counter 1 keeps the body's key stream apart from block 0, which supplied the
  // one-time key.
  ChaCha20(keys.key.data(), nonce.data(), 1).Apply(body, plaintext.size());
  Bytes16 tag = poly1305_tag(keys.one_time, body, plaintext.size());
  std::memcpy(blob.data() + WALLET_SALT_SIZE + WALLET_NONCE_SIZE, tag.data(), tag.size());
  return blob;
}

Bytes EncryptWallet(const std::string& plaintext, const std::string& password) {
  Bytes32 salt;
  Bytes12 nonce;
  if (!compat::RandomBytes(salt.data(), salt.size()) || !compat::RandomBytes(nonce.data(), nonce.size()))
    throw std::runtime_error(ERR_CSPRNG);
  return EncryptWalletWith(plaintext, password, salt, nonce);
}

std::string DecryptWallet(const Bytes& blob, const std::string& password) {
  // A blob of exactly the header size passes this check and, if its tag matches, decrypts to an
  // empty string.
  if (blob.size() < WALLET_HEADER_SIZE) throw std::runtime_error(ERR_TOO_SMALL);
  const uint8_t* salt = blob.data();
  const uint8_t* nonce = salt + WALLET_SALT_SIZE;
  const uint8_t* stored_tag = nonce + WALLET_NONCE_SIZE;
  const uint8_t* body = blob.data() + WALLET_HEADER_SIZE;
  const size_t body_len = blob.size() - WALLET_HEADER_SIZE;

  BlobKeys keys(password, salt, nonce);
  Bytes16 tag = poly1305_tag(keys.one_time, body, body_len);
  // Every byte is compared, so the time taken says nothing about where the
  // first difference lies.
  uint8_t diff = 0;
  for (size_t i = 0; i < WALLET_TAG_SIZE; ++i) diff |= static_cast<uint8_t>(tag[i] ^ stored_tag[i]);
  if (diff != 0) throw std::runtime_error(ERR_DECRYPT);

  // The body is decrypted only after the tag has matched.
  std::string plaintext(reinterpret_cast<const char*>(body), body_len);
  ChaCha20(keys.key.data(), nonce, 1).Apply(reinterpret_cast<uint8_t*>(plaintext.data()), plaintext.size());
  return plaintext;
}

}  // namespace murn::wallet_crypto
