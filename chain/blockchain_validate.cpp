// Verification of a transaction's spends against the unspent outputs.
#include <cstring>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hash.h"
#include "core/keys.h"
#include "core/sighash.h"

namespace murn {
namespace {

// The P2PKH unlocking script <n> <DER ‖ type> 21 <33-byte key>, anything
// after the key ignored: its shape and the key's hash against the locking
// script. The key is written to `pub`.
bool ParseP2PKHScriptSig(const Bytes& script_sig, const Bytes& spent_script, Bytes33& pub) {
  const size_t len = script_sig.size();
  if (len <= 2) return false;
  const size_t n = script_sig[0];
  if (len <= n + 1) return false;
  if (script_sig[n + 1] != 0x21 || len < n + 35) return false;
  if (n == 0) return false;
  std::memcpy(pub.data(), script_sig.data() + n + 2, pub.size());
  const Bytes20 h = Hash160Compute(pub.data(), pub.size());
  return std::memcmp(h.data(), spent_script.data() + 3, h.size()) == 0;
}

}  // namespace

bool P2PKHScriptSigWellFormed(const Bytes& script_sig, const Bytes& spent_script) {
  Bytes33 pub;
  return ParseP2PKHScriptSig(script_sig, spent_script, pub);
}

bool VerifyP2PKHInput(const Transaction& tx, uint32_t index, const Bytes& spent_script) {
  const Bytes& script_sig = tx.inputs[index].script_sig;
  Bytes33 pub;
  if (!ParseP2PKHScriptSig(script_sig, spent_script, pub)) return false;
  // The last byte of the push is the signature type; it is not examined.
  const size_t n = script_sig[0];
  const Bytes32 digest = ComputeSighash(tx, index, spent_script);
  return Verify(pub, digest, script_sig.data() + 1, n - 1);
}

bool TransactionWellFormed(const Transaction& tx) {
  // At least one input and one output, amounts within the cap, no outpoint
  // named twice, and every output script short enough for the signature
  // digest to commit to its exact length.
  return tx.IsValid() && OutputScriptsFitSighash(tx);
}

RejectReason TransactionRuleFault(const Transaction& tx) {
  for (const auto& out : tx.outputs) {
    const auto& s = out.script_pubkey;
    if (!s.empty() && s[0] == 0x6a && s.size() > MAX_OP_RETURN_SCRIPT) return RejectReason::OpReturnTooLarge;
  }
  return RejectReason::None;
}

bool IsTokenOpTransaction(const Transaction& tx) {
  if (tx.inputs.size() != 1 || !tx.inputs[0].IsNullPrevout()) return false;
  const Bytes& sig = tx.inputs[0].script_sig;
  if (sig.size() < 4 || std::memcmp(sig.data(), "tok:", 4) != 0) return false;
  if (tx.outputs.size() != 1 || tx.outputs[0].value != 0) return false;
  const Bytes& s = tx.outputs[0].script_pubkey;
  return !s.empty() && s[0] == 0x6a;
}

bool Blockchain::ValidateTransaction(const Transaction& tx, bool allow_coinbase) const {
  if (tx.IsCoinbase()) return allow_coinbase;
  if (!TransactionWellFormed(tx)) return false;

  // Each input is looked up once; the amounts are settled before any
  // signature is checked.
  std::vector<const UTXO*> spent;
  spent.reserve(tx.inputs.size());
  uint64_t in_sum = 0;
  for (const auto& in : tx.inputs) {
    auto it = utxos_.find(UTXOKey(in.prev_txid, in.prev_index));
    if (it == utxos_.end()) return false;
    // Only pay-to-public-key-hash outputs can be spent: no other script has
    // a check that would prove ownership.
    if (!IsP2PKHScript(it->second.script_pubkey)) return false;
    in_sum += it->second.value;  // distinct unspent outputs: the sum stays within the supply
    spent.push_back(&it->second);
  }
  if (in_sum < tx.TotalOutput()) return false;

  for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
    if (!VerifyP2PKHInput(tx, i, spent[i]->script_pubkey)) return false;
  }
  return true;
}

}  // namespace murn
