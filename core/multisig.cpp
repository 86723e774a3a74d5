/*
 * Builds M-of-N redeem scripts from hex public keys and turns them into Base58Check addresses.
 * CreateMultiSig parses every key before it checks M and N, then writes the script. GetAddress
 * hashes that script, so the address depends on the order the keys were given.
 */
#include "core/multisig.h"

#include <algorithm>
#include <stdexcept>

#include "core/base58.h"
#include "core/hash.h"
#include "core/hex.h"

namespace murn {

std::string MultiSig::GetAddress(bool testnet) const {
  Bytes20 h = Hash160Compute(redeem_script);
  return Base58CheckEncode(testnet ? TESTNET_MULTISIG_VERSION : MAINNET_MULTISIG_VERSION, Bytes(h.begin(), h.end()));
}

MultiSig CreateMultiSig(uint32_t m, const std::vector<std::string>& pubkeys_hex) {
  MultiSig ms;
  ms.m = m;
  for (const auto& text : pubkeys_hex) {
    // A non-hex character is refused like a wrong length: either way the
    // text does not hold 33 bytes.
    auto raw = text.size() == 66 ? TryParseHex(text) : std::nullopt;
    if (!raw) throw std::invalid_argument("Pubkey must be 33 bytes (66 hex chars)");
    Bytes33 key;
    std::copy(raw->begin(), raw->end(), key.begin());
    ms.pubkeys.push_back(key);
  }
  size_t n = ms.pubkeys.size();
  if (m == 0 || m > n) throw std::invalid_argument("Invalid M-of-N parameters");
  if (n > MAX_MULTISIG_KEYS) throw std::invalid_argument("Maximum 15 keys in multisig");

  // Two counts, OP_CHECKMULTISIG, and 1 + 33 bytes per key: two keys give 71 bytes.
  ms.redeem_script.reserve(3 + 34 * n);
  // OP_1 to OP_16 are 0x51 to 0x60, so m = 2 gives 0x52; the checks above keep m and n between 1
  // and 15.
  ms.redeem_script.push_back(static_cast<uint8_t>(0x50 + m));
  for (const auto& key : ms.pubkeys) {
    // 0x21 pushes the next 33 bytes, one compressed key.
    ms.redeem_script.push_back(0x21);
    AppendBytes(ms.redeem_script, key);
  }
  ms.redeem_script.push_back(static_cast<uint8_t>(0x50 + n));
  ms.redeem_script.push_back(0xae);
  return ms;
}

std::string CreateMultiSigAddress(uint32_t m, const std::vector<std::string>& pubkeys_hex, bool testnet) {
  return CreateMultiSig(m, pubkeys_hex).GetAddress(testnet);
}

}  // namespace murn
