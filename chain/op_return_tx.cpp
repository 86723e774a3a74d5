/*
 * Builds zero-value OP_RETURN transactions funded by selected coins of one script.
 * EndorsementScript makes the payload script, BuildUnsignedOpReturnTx lays out inputs and outputs,
 * and SignEveryInput then fills each unlocking script; BuildEndorsementTx runs these two in that
 * order, so every output is settled before any signature is made over the transaction.
 */
#include "chain/op_return_tx.h"

#include <stdexcept>

#include "core/sighash.h"

namespace murn {

namespace {

constexpr uint8_t OP_RETURN = 0x6a;
constexpr uint8_t OP_PUSHDATA1 = 0x4c;
constexpr size_t MAX_DIRECT_PUSH = 75;

}  // namespace

Bytes EndorsementScript(const std::string& payload) {
  if (payload.size() > 255) throw std::length_error("Endorsement payload too long");
  Bytes script{OP_RETURN};
  // A 20-byte payload gives 6a 14 and the payload, 22 bytes; an 80-byte one needs the extra 4c,
  // giving 6a 4c 50 and the payload, 83 bytes.
  if (payload.size() > MAX_DIRECT_PUSH) script.push_back(OP_PUSHDATA1);
  script.push_back(static_cast<uint8_t>(payload.size()));
  script.insert(script.end(), payload.begin(), payload.end());
  return script;
}

Transaction BuildUnsignedOpReturnTx(const CoinSelection& selection, const Bytes& funding_script,
                                    const Bytes& op_return_script) {
  if (!selection.sufficient || selection.selected.empty())
    throw std::invalid_argument("Endorsement funding is insufficient");
  if (selection.selected.size() > MAX_ENDORSEMENT_INPUTS)
    throw std::invalid_argument("Endorsement funding needs more than 255 inputs");
  Transaction tx;
  tx.version = 1;
  for (const UTXO& coin : selection.selected) {
    TxInput in;
    in.prev_txid = coin.txid;
    in.prev_index = coin.vout;
    in.sequence = 0xFFFFFFFF;
    tx.inputs.push_back(std::move(in));
  }
  // With zero change the transaction has the OP_RETURN output alone.
  if (selection.change > 0) tx.outputs.push_back(TxOutput{selection.change, funding_script});
  tx.outputs.push_back(TxOutput{0, op_return_script});
  tx.locktime = 0;
  // Inputs and outputs changed, so any id computed earlier no longer matches.
  tx.InvalidateTxID();
  return tx;
}

void SignEveryInput(Transaction& tx, const Bytes32& privkey, const Bytes33& pubkey, const Bytes& spent_script) {
  for (uint32_t i = 0; i < tx.inputs.size(); ++i)
    tx.inputs[i].script_sig = BuildScriptSig(privkey, pubkey, tx, i, spent_script);
  // Each input's unlocking script is part of the byte form, so the id is dropped again after
  // signing.
  tx.InvalidateTxID();
}

Transaction BuildEndorsementTx(const CoinSelection& selection, const Bytes& funding_script,
                               const RealKeyPair& signer, const Bytes& op_return_script) {
  Transaction tx = BuildUnsignedOpReturnTx(selection, funding_script, op_return_script);
  SignEveryInput(tx, signer.privkey, signer.pubkey, funding_script);
  return tx;
}

}  // namespace murn
