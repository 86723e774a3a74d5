/*
 * Converts between public keys, Base58Check address strings and the 25-byte pay-to-public-key-hash
 * script that locks coins to a 20-byte key hash. Addresses are built from the version byte of the
 * chosen network; decoding accepts any version.
 */
#include "core/address.h"

#include <algorithm>
#include <cstring>

#include "core/base58.h"
#include "core/hash.h"
#include "core/keys.h"

namespace murn {

Bytes P2PKHScript(const Bytes20& hash160) {
  Bytes s;
  s.reserve(P2PKH_SCRIPT_SIZE);
  // 3 opcode bytes, then the 20-byte hash, then 2 more, giving the 25 bytes of P2PKH_SCRIPT_SIZE.
  s.insert(s.end(), {0x76, 0xa9, 0x14});
  AppendBytes(s, hash160);
  s.insert(s.end(), {0x88, 0xac});
  return s;
}

bool IsP2PKHScript(const Bytes& s) {
  // Byte 0x14 at index 2 is the push length, so indexes 3 to 22 hold the hash.
  return s.size() == P2PKH_SCRIPT_SIZE && s[0] == 0x76 && s[1] == 0xa9 && s[2] == 0x14 && s[23] == 0x88 &&
         s[24] == 0xac;
}

std::string PubKeyToAddress(const Bytes33& pubkey, bool testnet) {
  Bytes20 h = Hash160Compute(pubkey.data(), pubkey.size());
  return Base58CheckEncode(testnet ? TESTNET_ADDRESS_VERSION : MAINNET_ADDRESS_VERSION, Bytes(h.begin(), h.end()));
}

Bytes AddressToScript(std::string_view address) {
  // The length cap also bounds the quadratic decode.
  if (address.size() < 25 || address.size() > 35) return {};
  // Characters outside the alphabet are refused here, before any decoding work.
  if (address.find_first_not_of(BASE58_ALPHABET) != std::string_view::npos) return {};
  uint8_t version = 0;  // not examined: every version maps to P2PKH
  Bytes payload;
  if (!Base58CheckDecode(address, version, payload) || payload.size() != 20) return {};
  Bytes20 h;
  std::copy(payload.begin(), payload.end(), h.begin());
  return P2PKHScript(h);
}

std::string ScriptToAddress(const Bytes& script, bool testnet) {
  if (!IsP2PKHScript(script)) return "";
  // Bytes 3 to 22 are the hash, re-encoded under the requested network's version.
  return Base58CheckEncode(testnet ? TESTNET_ADDRESS_VERSION : MAINNET_ADDRESS_VERSION,
                           Bytes(script.begin() + 3, script.begin() + 23));
}

}  // namespace murn
