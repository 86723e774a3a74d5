/*
 * Reads facts off one transaction for the explorer: the single data push of an OP_RETURN output,
 * the address of the compressed key in the first input's unlocking script, a difficulty from
 * compact bits, and an output's origin category. ClassifySource combines the others, matching the
 * first input's sender and the well-formed operation text against the built-in addresses.
 */
#include "explorer/tx_facts.h"

#include <cmath>
#include <optional>

#include "core/address.h"
#include "core/constants.h"
#include "core/hash.h"

namespace murn::explorer {

namespace {

constexpr uint8_t OP_RETURN = 0x6a;

// The data of the one push after OP_RETURN; empty when malformed or empty.
std::optional<std::string> PushData(const Bytes& s) {
  // Byte 1 gives the length: up to 0x4b it is the length itself, 0x4c reads one length byte, 0x4d
  // reads two little-endian bytes, and any other value fails. Example: 6a 03 61 62 63 reads 3
  // bytes from offset 2, giving "abc".
  if (s.size() < 2 || s[0] != OP_RETURN) return std::nullopt;
  const uint8_t b = s[1];
  size_t len = 0;
  size_t from = 0;
  if (b <= 0x4b) {
    len = b;
    from = 2;
  } else if (b == 0x4c) {
    if (s.size() < 3) return std::nullopt;
    len = s[2];
    from = 3;
  } else if (b == 0x4d) {
    if (s.size() < 4) return std::nullopt;
    len = static_cast<size_t>(s[2]) | static_cast<size_t>(s[3]) << 8;
    from = 4;
  } else {
    return std::nullopt;
  }
  // A zero length or a push running past the end fails, so a returned text is never empty.
  if (len == 0 || s.size() < from + len) return std::nullopt;
  return std::string(s.begin() + static_cast<std::ptrdiff_t>(from),
                     s.begin() + static_cast<std::ptrdiff_t>(from + len));
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

BuiltInAddresses::BuiltInAddresses() : vault(VAULT_ADDRESS), pool(POOL_ADDRESS), endorsement_pool(ENDORSEMENT_POOL_ADDRESS) {}

std::string OperationText(const Transaction& tx, OpTextMode mode) {
  for (const TxOutput& out : tx.outputs) {
    const Bytes& s = out.script_pubkey;
    if (mode == OpTextMode::kFirstOpReturn) {
      if (s.size() <= 2 || s[0] != OP_RETURN) continue;
      return PushData(s).value_or(std::string());
    }
    if (auto data = PushData(s)) return *data;
  }
  return std::string();
}

std::string FirstInputSender(const Transaction& tx) {
  if (tx.inputs.empty()) return std::string();
  const Bytes& s = tx.inputs[0].script_sig;
  if (s.size() <= 35) return std::string();
  const size_t l = s[0];
  // s[0] is the signature length L, so the 0x21 byte must sit at L+1 and the 33 key bytes at
  // L+2..L+34; with L = 71 the script needs at least 106 bytes.
  if (l + 1 >= s.size() || s[l + 1] != 0x21 || s.size() < l + 35) return std::string();
  Bytes33 key;
  std::copy(s.begin() + static_cast<std::ptrdiff_t>(l + 2), s.begin() + static_cast<std::ptrdiff_t>(l + 35),
            key.begin());
  return ScriptToAddress(P2PKHScript(Hash160Compute(key.data(), key.size())), false);
}

double Difficulty(uint32_t bits) {
  const uint32_t e = bits >> 24;
  const uint32_t m = bits & 0xFFFFFF;
  if (bits == 0 || e < 3 || e > 32 || m == 0) return 0.0;
  return 2056.0 / static_cast<double>(m) * std::pow(256.0, 31.0 - static_cast<double>(e));
}

std::string ClassifySource(const Transaction& tx, size_t position, const BuiltInAddresses& builtins) {
  if (position == 0) return "mining_reward";
  const std::string text = OperationText(tx, OpTextMode::kFirstWellFormed);
  const std::string sender = FirstInputSender(tx);
  if (sender.empty()) return "transfer_in";
  const bool from_vault = sender == builtins.vault;
  // Tagged vault spends are checked before the pool addresses, and any other vault spend falls
  // through to vault_payout.
  if (from_vault && Contains(text, "MURN_DIST|STAKING")) return "staking_reward";
  if (from_vault && Contains(text, "MURN_DIST|ENDORSEMENT")) return "endorsement_reward";
  if (sender == builtins.pool) return "pool_payout";
  if (sender == builtins.endorsement_pool) return "endorsement_payout";
  if (from_vault) return "vault_payout";
  return "transfer_in";
}

}  // namespace murn::explorer
