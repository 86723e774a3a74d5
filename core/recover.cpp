/*
 * Recovers candidate signer keys. The DER signature is parsed, moved to low S and re-serialized as
 * 64 compact bytes. Recovery is then tried with each id from 0 to 3, and every compressed key that
 * results is kept.
 */
#include "core/recover.h"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

namespace murn {

namespace {

const secp256k1_context* RecoverContext() {
  // Created once on first use and shared by every call.
  static secp256k1_context* const ctx = secp256k1_context_create(0x101);
  return ctx;
}

}  // namespace

std::vector<Bytes33> RecoverPublicKeys(const Bytes32& hash, const Bytes& der) {
  std::vector<Bytes33> keys;
  const secp256k1_context* ctx = RecoverContext();
  secp256k1_ecdsa_signature sig;
  if (der.empty() || !secp256k1_ecdsa_signature_parse_der(ctx, &sig, der.data(), der.size())) return keys;
  // Verify accepts both S forms; the low form recovers the same key set.
  secp256k1_ecdsa_signature_normalize(ctx, &sig, &sig);
  uint8_t compact[64];
  secp256k1_ecdsa_signature_serialize_compact(ctx, compact, &sig);
  for (int recid = 0; recid < 4; ++recid) {
    secp256k1_ecdsa_recoverable_signature rsig;
    // A failing id is skipped rather than ending the loop, so the result may hold fewer than four
    // keys.
    if (!secp256k1_ecdsa_recoverable_signature_parse_compact(ctx, &rsig, compact, recid)) continue;
    secp256k1_pubkey pub;
    if (!secp256k1_ecdsa_recover(ctx, &pub, &rsig, hash.data())) continue;
    Bytes33 out{};
    size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    keys.push_back(out);
  }
  return keys;
}

}  // namespace murn
