/*
 * Helpers for the ledger-facing RPC methods that turn addresses into payout scripts, unwrap engine
 * answers, check promotion names and print coin amounts.
 */
#include "rpc/engine_text.h"

#include <cstdio>
#include <stdexcept>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {

std::string PayoutScriptHex(const std::string& address) {
  const Bytes script = AddressToScript(address);
  // A script of any other size, including the empty one from a failed decode, is reported as an
  // empty string.
  return script.size() == P2PKH_SCRIPT_SIZE ? BytesToHex(script) : std::string();
}

const Bytes& VaultScript() {
  // A function-local static, so the decode runs once, on first use, even when several threads call
  // this.
  static const Bytes script = AddressToScript(VAULT_ADDRESS);
  return script;
}

std::string EngineAnswer(std::string answer) {
  // substr(6) skips "error" and the character after it: "error: bad" gives " bad", while a bare
  // "error" gives an empty reason.
  if (answer.compare(0, 5, "error") == 0) throw std::runtime_error(answer.size() > 6 ? answer.substr(6) : "");
  return answer;
}

void CheckPromoName(const std::string& name) {
  bool ok = !name.empty() && name.size() <= 64;
  for (size_t i = 0; ok && i < name.size(); ++i) {
    const char c = name[i];
    ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
  }
  if (!ok) throw std::invalid_argument("Invalid promo name (1-64 letters, digits, '.', '_' or '-')");
}

std::string CoinsPrintf(uint64_t units) {
  char buf[64];
  // snprintf follows the C locale's decimal point, and amounts above 2^53 units lose exact digits
  // in the double.
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(units) / static_cast<double>(MURN_UNITS));
  return buf;
}

}  // namespace murn
