/*
 * Reads operation payloads out of OP_RETURN outputs and decides which addresses a transaction
 * proves it speaks for. A payload is the script's first push, split on bars. Proof comes from
 * parsing each spending input's unlocking script and hashing the embedded public key. Unless a
 * TrustedInputSignatures scope is alive on the thread, the signature is also verified against the
 * input's sighash for that key's P2PKH script. ProvenSenderHashes collects every proven hash,
 * while TxProvesAddress stops at the first input that matches one address.
 */
#include "ledgers/ledger_ops.h"

#include <algorithm>

#include "core/address.h"
#include "core/hash.h"
#include "core/keys.h"
#include "core/sighash.h"

namespace murn {

std::string ExtractOpReturnPayload(const Bytes& script) {
  const size_t n = script.size();
  if (n < 2 || script[0] != OP_RETURN) return {};
  const uint8_t c = script[1];
  size_t start = 0;
  size_t len = 0;
  // Opcodes below OP_PUSHDATA1 are direct pushes whose value is the length. The PUSHDATA2 length
  // is little-endian, e.g. bytes 0x10 0x01 give 272.
  if (c < OP_PUSHDATA1) {
    start = 2;
    len = c;
  } else if (c == OP_PUSHDATA1 && n > 2) {
    start = 3;
    len = script[2];
  } else if (c == OP_PUSHDATA2 && n > 3) {
    start = 4;
    len = size_t(script[2]) | (size_t(script[3]) << 8);
  } else {
    return {};
  }
  if (n < start + len) return {};
  return std::string(reinterpret_cast<const char*>(script.data()) + start, len);
}

std::vector<std::string> SplitOpFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t bar = text.find('|', pos);
    if (bar == std::string_view::npos) {
      fields.emplace_back(text.substr(pos));
      break;
    }
    fields.emplace_back(text.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return fields;
}

namespace {
// This is a counter rather than a flag so that nested scopes work: checking stays off until the
// outermost scope is destroyed.
thread_local int trusted_input_scopes = 0;
}  // namespace

TrustedInputSignatures::TrustedInputSignatures() { ++trusted_input_scopes; }
TrustedInputSignatures::~TrustedInputSignatures() { --trusted_input_scopes; }
bool TrustedInputSignatures::Active() { return trusted_input_scopes > 0; }

namespace {

// Calls `proved` with the key hash of every input that proves one, in input
// order, until it returns false; with `only`, other keys are not checked.
template <typename F>
void ForEachProvenInput(const Transaction& tx, const Bytes20* only, F&& proved) {
  const bool trusted = TrustedInputSignatures::Active();
  for (size_t i = 0; i < tx.inputs.size(); ++i) {
    const TxInput& in = tx.inputs[i];
    if (in.IsNullPrevout()) continue;
    const Bytes& u = in.script_sig;
    const size_t m = u.size();
    if (m < 36) continue;
    const size_t k = u[0];
    // u[0] is the length k of the signature push, u[k+1] must push 33 bytes, and the key fills k+2
    // to k+34; e.g. k=72 needs at least 107 bytes. k<2 rejects a push with no signature byte
    // besides the type byte.
    if (k + 1 >= m || u[k + 1] != 0x21 || m < k + 35 || k < 2) continue;
    Bytes33 key;
    std::copy(u.begin() + static_cast<std::ptrdiff_t>(k + 2), u.begin() + static_cast<std::ptrdiff_t>(k + 35),
              key.begin());
    const Bytes20 hash = Hash160Compute(key.data(), key.size());
    if (only && hash != *only) continue;
    if (!trusted) {
      const Bytes32 digest = ComputeSighash(tx, static_cast<uint32_t>(i), P2PKHScript(hash));
      // The signature is the first push without its trailing type byte.
      if (!Verify(key, digest, u.data() + 1, k - 1)) continue;
    }
    if (!proved(hash)) return;
  }
}

}  // namespace

std::vector<Bytes20> ProvenSenderHashes(const Transaction& tx) {
  std::vector<Bytes20> proven;
  ForEachProvenInput(tx, nullptr, [&](const Bytes20& hash) {
    proven.push_back(hash);
    return true;
  });
  return proven;
}

bool TxProvesAddress(const Transaction& tx, std::string_view address) {
  const auto hash = AddressKeyHash(address);
  if (!hash) return false;
  bool proven = false;
  ForEachProvenInput(tx, &*hash, [&](const Bytes20&) {
    proven = true;
    return false;
  });
  return proven;
}

std::optional<Bytes20> AddressKeyHash(std::string_view address) {
  if (address.size() < 2) return std::nullopt;
  const Bytes script = AddressToScript(address);
  if (script.size() != P2PKH_SCRIPT_SIZE) return std::nullopt;
  Bytes20 hash;
  // Bytes 3 to 22 of a P2PKH script are the hash, after OP_DUP, OP_HASH160 and the 20-byte push
  // opcode.
  std::copy(script.begin() + 3, script.begin() + 23, hash.begin());
  return hash;
}

bool AddressIsProven(const std::vector<Bytes20>& proven, std::string_view address) {
  if (proven.empty()) return false;
  const auto hash = AddressKeyHash(address);
  return hash && std::find(proven.begin(), proven.end(), *hash) != proven.end();
}

}  // namespace murn
