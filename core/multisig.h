// M-of-N multi-signature redeem scripts and their addresses.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace murn {

inline constexpr uint8_t MAINNET_MULTISIG_VERSION = 0x05;
inline constexpr uint8_t TESTNET_MULTISIG_VERSION = 0xC4;
inline constexpr size_t MAX_MULTISIG_KEYS = 15;

struct MultiSig {
  struct PartialSig {
    Bytes33 pubkey{};
    Bytes signature;  // DER
  };

  uint32_t m = 0;
  std::vector<Bytes33> pubkeys;  // in the given order, never sorted
  Bytes redeem_script;           // OP_m <0x21 key>... OP_n OP_CHECKMULTISIG
  std::map<uint32_t, std::vector<PartialSig>> partial_sigs;  // by input index

  // Base58Check of version 0x05 (0xC4 when testnet) over the redeem
  // script's Hash160Compute.
  std::string GetAddress(bool testnet) const;
};

// Keys are 66-character hex texts; they are not checked to be curve points.
// Throws std::invalid_argument, checking in this order: each key
// "Pubkey must be 33 bytes (66 hex chars)", then "Invalid M-of-N parameters",
// then "Maximum 15 keys in multisig".
MultiSig CreateMultiSig(uint32_t m, const std::vector<std::string>& pubkeys_hex);
std::string CreateMultiSigAddress(uint32_t m, const std::vector<std::string>& pubkeys_hex, bool testnet);

}  // namespace murn
