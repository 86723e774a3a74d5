// Verification of a transaction's spends against the unspent outputs.
#include <cstring>
#include <unordered_set>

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

namespace {

template <class DigestFn>
bool VerifyP2PKHScriptSig(const Bytes& script_sig, const Bytes& spent_script, const DigestFn& digest) {
  Bytes33 pub;
  if (!ParseP2PKHScriptSig(script_sig, spent_script, pub)) return false;
  // The last byte of the push is the signature type; it is not examined.
  const size_t n = script_sig[0];
  return Verify(pub, digest(), script_sig.data() + 1, n - 1);
}

// Below this many inputs a transaction's digests are computed one by one.
constexpr size_t MIN_INPUTS_TO_SHARE_DIGESTS = 4;

}  // namespace

bool VerifyP2PKHInput(const Transaction& tx, uint32_t index, const Bytes& spent_script) {
  return VerifyP2PKHScriptSig(tx.inputs[index].script_sig, spent_script,
                              [&] { return ComputeSighash(tx, index, spent_script); });
}

bool VerifyP2PKHInput(const TxSighasher& sighasher, uint32_t index, const Bytes& spent_script) {
  return VerifyP2PKHScriptSig(sighasher.Tx().inputs[index].script_sig, spent_script,
                              [&] { return sighasher.Digest(index, spent_script); });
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
  InputChecks checks;
  return CollectInputChecks(tx, 0, checks) && FirstFailingCheck(checks) == checks.checks.size();
}

bool Blockchain::CollectInputChecks(const Transaction& tx, size_t position, InputChecks& checks) const {
  if (tx.IsCoinbase() || !TransactionWellFormed(tx)) return false;

  // Each input is looked up once; the amounts are settled before any
  // signature is checked.
  std::vector<const Bytes*> scripts;
  scripts.reserve(tx.inputs.size());
  uint64_t in_sum = 0;
  for (const auto& in : tx.inputs) {
    auto it = utxos_.find(UTXOKey(in.prev_txid, in.prev_index));
    if (it == utxos_.end()) return false;
    // Only pay-to-public-key-hash outputs can be spent: no other script has
    // a check that would prove ownership.
    if (!IsP2PKHScript(it->second.script_pubkey)) return false;
    in_sum += it->second.value;  // distinct unspent outputs: the sum stays within the supply
    scripts.push_back(&it->second.script_pubkey);
  }
  if (in_sum < tx.TotalOutput()) return false;

  // Built here, on one thread, only where it saves the jobs more than it
  // costs: a narrow transaction's digests are computed whole in its jobs.
  const TxSighasher* sighasher =
      tx.inputs.size() >= MIN_INPUTS_TO_SHARE_DIGESTS ? &checks.sighashers.emplace_back(tx) : nullptr;
  for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
    checks.checks.push_back(InputCheck{&tx, sighasher, i, scripts[i], position});
  }
  return true;
}

size_t Blockchain::FirstFailingCheck(const InputChecks& checks) const {
  const std::vector<InputCheck>& list = checks.checks;
  return sig_pool_.FirstFailure(list.size(), [&list](size_t k) {
    const InputCheck& c = list[k];
    return c.sighasher ? VerifyP2PKHInput(*c.sighasher, c.input, *c.spent_script)
                       : VerifyP2PKHInput(*c.tx, c.input, *c.spent_script);
  });
}

Blockchain::TxFault Blockchain::FirstTransactionFault(const std::vector<Transaction>& txs, bool check_spends) const {
  // The look-ups, amounts, double spends and rule faults are settled here
  // in block order up to the first of them that fails; the signatures of
  // every transaction up to that one are then checked on the pool. Within
  // a transaction the signatures come before the double-spend and rule
  // checks, so a bad one decides when it is in that transaction or an
  // earlier one.
  InputChecks checks;
  std::unordered_set<Outpoint, OutpointHasher> spent;
  TxFault fault;
  for (size_t i = 1; i < txs.size() && fault.reason == RejectReason::None; ++i) {
    const Transaction& tx = txs[i];
    if (check_spends && !IsTokenOpTransaction(tx) && !CollectInputChecks(tx, i, checks)) {
      fault = {i, RejectReason::TxValidateFailed};
      break;
    }
    for (const auto& in : tx.inputs) {
      if (in.IsNullPrevout()) continue;
      if (!spent.insert(Outpoint{in.prev_txid, in.prev_index}).second) {
        fault = {i, RejectReason::IntraBlockDoubleSpend};
        break;
      }
    }
    if (fault.reason == RejectReason::None) fault = {i, TransactionRuleFault(tx)};
  }
  if (const size_t bad = FirstFailingCheck(checks); bad < checks.checks.size()) {
    return {checks.checks[bad].position, RejectReason::TxValidateFailed};
  }
  return fault;
}

}  // namespace murn
