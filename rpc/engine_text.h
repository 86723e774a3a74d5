// Small pieces shared by the ledger-facing method families: payout script
// hex of an address, the vault's script, engine answers and coin texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/bytes.h"

namespace murn {

// Lowercase hex of the address's 25-byte P2PKH script; "" when the address
// does not decode.
std::string PayoutScriptHex(const std::string& address);
// AddressToScript(VAULT_ADDRESS), decoded once.
const Bytes& VaultScript();
// An engine's answer: text beginning "error" fails the call with the reason
// behind "error:" (std::runtime_error); anything else is returned.
std::string EngineAnswer(std::string answer);
// A promotion name of 1 to 64 letters, digits, '.', '_' or '-'; anything
// else throws std::invalid_argument.
void CheckPromoName(const std::string& name);
// units ÷ 100,000,000 printed as "%f" does (six decimals).
std::string CoinsPrintf(uint64_t units);

}  // namespace murn
