// secp256k1 key pairs and ECDSA signatures in DER form.
#pragma once

#include <string>

#include "core/bytes.h"
#include "core/u256.h"

namespace murn {

// Address version bytes of single-key addresses.
inline constexpr uint8_t MAINNET_ADDRESS_VERSION = 0x32;
inline constexpr uint8_t TESTNET_ADDRESS_VERSION = 0x6F;
// Longest DER signature.
inline constexpr size_t MAX_DER_SIGNATURE_SIZE = 72;

struct RealKeyPair {
  Bytes32 privkey{};
  Bytes33 pubkey{};
  std::string address;
  bool testnet = false;
  // Empty, or a locking script that replaces the key's own P2PKH script as
  // the payout script.
  Bytes script;

  Bytes GetP2PKHScript() const;
};

// 0 < k < FE_N, k read big-endian.
bool IsValidPrivateKey(const Bytes32& privkey);

// Throws std::runtime_error "Invalid private key".
Bytes33 DerivePublicKey(const Bytes32& privkey);
// Fresh key from the system random source; throws std::runtime_error
// "CSPRNG failure — cannot generate key safely" when the source fails.
RealKeyPair GenerateKeyPair(bool testnet);
// Deterministic (RFC 6979) DER signature; throws std::runtime_error
// "Signing failed".
Bytes Sign(const Bytes32& privkey, const Bytes32& hash);
// Accepts high-S signatures as well (they are normalised first). The DER
// bytes come without the signature-type byte. Never throws.
bool Verify(const Bytes33& pubkey, const Bytes32& hash, const Bytes& der);
bool Verify(const Bytes33& pubkey, const Bytes32& hash, const uint8_t* der, size_t der_len);
// True for a DER signature that parses and already has a low S value.
bool IsLowS(const Bytes& der);

}  // namespace murn
