// Base58Check addresses and the pay-to-public-key-hash locking script.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace murn {

inline constexpr size_t P2PKH_SCRIPT_SIZE = 25;

// 76 a9 14 <hash> 88 ac
Bytes P2PKHScript(const Bytes20& hash160);
// The exact 25-byte P2PKH form.
bool IsP2PKHScript(const Bytes& script);

// Version 0x6F when testnet, else 0x32, over Hash160Compute(pubkey).
std::string PubKeyToAddress(const Bytes33& pubkey, bool testnet);
// The P2PKH script of any well-formed Base58Check address with a 20-byte
// payload, whatever its version byte; empty for anything else.
Bytes AddressToScript(std::string_view address);
// The address of an exact P2PKH script with the given network's version;
// "" for every other script.
std::string ScriptToAddress(const Bytes& script, bool testnet);

}  // namespace murn
