/*
 * Builds, keys, signs and describes the transactions that carry a ledger operation.
 * BuildOperationTx picks the paying address's coins to cover the fixed fee, skipping coins that
 * pooled transactions already spend, and wraps the text in an unsigned OP_RETURN transaction.
 * CheckPayingKey turns a hex key into a PayingKey only if the key derives the given address.
 * SignAndAdmitOperationTx signs every input with that key against the one script and offers the
 * result to the pool. PreparedTxJSON describes the unsigned form instead, with each input's
 * signature digest, so that a signer outside the node can sign it.
 */
#include "rpc/rpc_operation_tx.h"

#include <stdexcept>

#include "chain/blockchain.h"
#include "chain/op_return_tx.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/secret.h"
#include "core/sighash.h"
#include "rpc/json_builder.h"

namespace murn {

OperationTx BuildOperationTx(const Blockchain& chain, const Mempool& mempool, const std::string& address,
                             const std::string& op_text, const std::string& failure_text,
                             const std::unordered_set<std::string>& extra_usable_outpoints) {
  // The length check comes first, so an overlong text is refused before any coin is selected.
  if (op_text.size() > MAX_OPERATION_TEXT) throw std::invalid_argument(OPERATION_TEXT_TOO_LONG);
  OperationTx op;
  op.script = AddressToScript(address);
  // Starts from every outpoint that pooled transactions spend, then removes the caller's extra
  // outpoints so those coins can be chosen again. A listed outpoint that is not in the set is
  // simply not erased.
  std::unordered_set<std::string> excluded = mempool.GetSpentOutputs();
  for (const std::string& key : extra_usable_outpoints) excluded.erase(key);
  op.selection = SelectCoins(chain, op.script, 0, OPERATION_FEE, excluded);
  // The input count is checked before sufficiency. An address with too many small coins therefore
  // gets the consolidation message even when the coins could not cover the fee.
  if (op.selection.selected.size() > MAX_ENDORSEMENT_INPUTS) throw std::invalid_argument(OPERATION_TOO_MANY_INPUTS);
  if (!op.selection.sufficient) throw std::runtime_error(failure_text);
  op.tx = BuildUnsignedOpReturnTx(op.selection, op.script, EndorsementScript(op_text));
  return op;
}

// The key bytes are copied and then the source is zero-filled, so a moved-from PayingKey holds no
// key.
PayingKey::PayingKey(PayingKey&& other) noexcept : privkey(other.privkey), pubkey(other.pubkey) {
  Wipe(other.privkey);
}

PayingKey& PayingKey::operator=(PayingKey&& other) noexcept {
  // Needed for a self-move: without the check, moving a key onto itself would wipe the only copy.
  if (this != &other) {
    privkey = other.privkey;
    pubkey = other.pubkey;
    Wipe(other.privkey);
  }
  return *this;
}

PayingKey::~PayingKey() { Wipe(privkey); }

PayingKey CheckPayingKey(const std::string& address, const std::string& hex, const std::string& length_text,
                         const std::string& mismatch_text) {
  // Read straight into the self-wiping key: no other buffer holds it.
  PayingKey key;
  // The hex is written into the key's own bytes. If any later step throws, the local key's
  // destructor wipes whatever was written.
  if (!ParseHexInto(hex, key.privkey.data(), key.privkey.size())) throw std::invalid_argument(length_text);
  if (!IsValidPrivateKey(key.privkey)) throw std::runtime_error("Invalid private key");
  key.pubkey = DerivePublicKey(key.privkey);
  // A mismatch throws before the key is returned, and the local key is wiped as it unwinds.
  if (PubKeyToAddress(key.pubkey, false) != address) throw std::invalid_argument(mismatch_text);
  return key;
}

Mempool::AddResult SignAndAdmitOperationTx(OperationTx& op, const PayingKey& key, const Blockchain& chain,
                                           Mempool& mempool) {
  // Signs in place, so op.tx holds the signed form after this call whatever the pool answers. The
  // pool is told the fixed OPERATION_FEE and the current tip height.
  SignEveryInput(op.tx, key.privkey, key.pubkey, op.script);
  return mempool.Add(op.tx, OPERATION_FEE, static_cast<uint32_t>(chain.TipHeight()), chain);
}

std::vector<std::pair<std::string, std::string>> PreparedTxJSON(const Transaction& tx, uint64_t total_input,
                                                                uint64_t total_output, uint64_t fee,
                                                                uint64_t change, const Bytes& script) {
  // Computed once and shared by every input entry, because each input's digest and previous script
  // are taken over the same `script`.
  const std::string script_hex = JsonBuilder::String(BytesToHex(script));
  std::vector<std::string> inputs;
  inputs.reserve(tx.inputs.size());
  for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
    inputs.push_back(JsonBuilder::Object({{"index", std::to_string(i)},
                                          {"sighash_hex", JsonBuilder::String(HashToHex(ComputeSighash(tx, i, script)))},
                                          {"prev_script_hex", script_hex}}));
  }
  // Amounts are written as bare numbers in base units; only the hex texts are quoted strings.
  return {{"unsigned_tx_hex", JsonBuilder::String(BytesToHex(tx.Serialize()))},
          {"inputs", JsonBuilder::Array(inputs)},
          {"total_input", std::to_string(total_input)},
          {"total_output", std::to_string(total_output)},
          {"fee", std::to_string(fee)},
          {"change", std::to_string(change)}};
}

}  // namespace murn
