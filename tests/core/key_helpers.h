// Small key helpers shared by the key, script and block tests.
#pragma once

#include <secp256k1.h>

#include <algorithm>
#include <stdexcept>

#include "core/bytes.h"
#include "core/u256.h"

namespace murn::test {

// The private key whose scalar is `k`.
inline Bytes32 Key(uint8_t k) {
  Bytes32 key{};
  key[31] = k;
  return key;
}

// The same signature with S replaced by n - S.
inline Bytes FlipS(const Bytes& der) {
  static secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_ecdsa_signature sig;
  if (!secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size()))
    throw std::invalid_argument("bad DER");
  uint8_t compact[64];
  secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &sig);
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = int(FE_N_BYTES[i]) - int(compact[32 + i]) - borrow;
    borrow = d < 0;
    compact[32 + i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
  secp256k1_ecdsa_signature_parse_compact(ctx, &sig, compact);
  Bytes out(72);
  size_t len = out.size();
  secp256k1_ecdsa_signature_serialize_der(ctx, out.data(), &len, &sig);
  out.resize(len);
  return out;
}

}  // namespace murn::test
