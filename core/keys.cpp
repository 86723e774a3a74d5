/*
 * Wraps libsecp256k1 for key checks, public-key derivation, key generation, signing and
 * verification. Each kind of operation uses its own lazily created context. Library failures on
 * the paths that produce keys or signatures become std::runtime_error, while the verifying paths
 * answer false. IsValidPrivateKey is the range test that GenerateKeyPair's retry loop and the
 * key-text parsers run before DerivePublicKey.
 */
#include "core/keys.h"

#include <secp256k1.h>

#include <stdexcept>

#include "core/address.h"
#include "core/compat_random.h"
#include "core/hash.h"

namespace murn {

namespace {

// One context per operation, created on first use (C++ guarantees a single
// initialisation when first calls race) and never destroyed; afterwards they
// are only read. The flag values are the library's historical SIGN/VERIFY
// bits, which the library still accepts.
const secp256k1_context* DeriveContext() {
  static secp256k1_context* const ctx = secp256k1_context_create(0x301);
  return ctx;
}
const secp256k1_context* SignContext() {
  static secp256k1_context* const ctx = secp256k1_context_create(0x201);
  return ctx;
}
const secp256k1_context* VerifyContext() {
  static secp256k1_context* const ctx = secp256k1_context_create(0x101);
  return ctx;
}

void Wipe(void* p, size_t n) {
  // Stores go through a volatile pointer so they are not dropped as dead writes to memory about to
  // be freed.
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

bool IsValidPrivateKey(const Bytes32& privkey) {
  U256 k = U256::from_bytes(privkey.data());
  return !k.IsZero() && k < FE_N;
}

Bytes33 DerivePublicKey(const Bytes32& privkey) {
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_create(DeriveContext(), &pub, privkey.data()))
    throw std::runtime_error("Invalid private key");
  Bytes33 out{};
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(DeriveContext(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  return out;
}

RealKeyPair GenerateKeyPair(bool testnet) {
  RealKeyPair kp;
  // Redraws until the bytes pass IsValidPrivateKey, so a zero or out-of-range draw is never used.
  do {
    if (!compat::RandomBytes(kp.privkey.data(), kp.privkey.size())) {
      // Partly filled random bytes are cleared before the throw leaves kp behind.
      Wipe(kp.privkey.data(), kp.privkey.size());
      throw std::runtime_error("CSPRNG failure \u2014 cannot generate key safely");
    }
  } while (!IsValidPrivateKey(kp.privkey));
  kp.pubkey = DerivePublicKey(kp.privkey);
  kp.address = PubKeyToAddress(kp.pubkey, testnet);
  kp.testnet = testnet;
  return kp;
}

Bytes Sign(const Bytes32& privkey, const Bytes32& hash) {
  secp256k1_ecdsa_signature sig;
  // A null nonce function selects RFC 6979; no extra entropy.
  if (!secp256k1_ecdsa_sign(SignContext(), &sig, hash.data(), privkey.data(), nullptr, nullptr))
    throw std::runtime_error("Signing failed");
  // The buffer is sized for the longest DER form, then shrunk to the length the library reports.
  Bytes der(MAX_DER_SIGNATURE_SIZE);
  size_t len = der.size();
  if (!secp256k1_ecdsa_signature_serialize_der(SignContext(), der.data(), &len, &sig))
    throw std::runtime_error("Signing failed");
  der.resize(len);
  return der;
}

bool Verify(const Bytes33& pubkey, const Bytes32& hash, const uint8_t* der, size_t der_len) {
  const secp256k1_context* ctx = VerifyContext();
  secp256k1_pubkey pub;
  if (!secp256k1_ec_pubkey_parse(ctx, &pub, pubkey.data(), pubkey.size())) return false;
  secp256k1_ecdsa_signature sig;
  // A null pointer is refused before it reaches the parser.
  if (der == nullptr || !secp256k1_ecdsa_signature_parse_der(ctx, &sig, der, der_len)) return false;
  // Normalising in place lowers a high S, which the library's verify would otherwise reject.
  secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
  return secp256k1_ecdsa_verify(ctx, &sig, hash.data(), &pub) == 1;
}

bool Verify(const Bytes33& pubkey, const Bytes32& hash, const Bytes& der) {
  return Verify(pubkey, hash, der.data(), der.size());
}

bool IsLowS(const Bytes& der) {
  const secp256k1_context* ctx = VerifyContext();
  secp256k1_ecdsa_signature sig;
  if (der.empty() || !secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size())) return false;
  // normalize answers 1 when it had to lower S.
  return secp256k1_ecdsa_signature_normalize(ctx, nullptr, &sig) == 0;
}

Bytes RealKeyPair::GetP2PKHScript() const {
  // A non-empty script is returned as stored; otherwise the result is the P2PKH script over
  // Hash160 of the compressed key.
  if (!script.empty()) return script;
  return P2PKHScript(Hash160Compute(pubkey.data(), pubkey.size()));
}

}  // namespace murn
