/*
 * Builds a version-1, locktime-0 transaction that carries one token-operation text twice: after
 * "tok:" in the unlocking script of its single input, which names no previous output (zero txid,
 * NULL_PREV_INDEX), and as one data push after OP_RETURN (0x6a) in its single zero-value output.
 */
#include "node/token_op_carrier.h"

#include <stdexcept>

#include "core/constants.h"

namespace murn {

Transaction MakeTokenOpCarrier(const std::string& text) {
  if (text.size() > MAX_TOKEN_OP_TEXT) throw std::invalid_argument(TOKEN_OP_TOO_LONG);
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());

  Transaction tx;
  tx.version = 1;
  tx.locktime = 0;
  TxInput in;
  in.prev_txid = Bytes32{};
  in.prev_index = NULL_PREV_INDEX;
  in.script_sig = {'t', 'o', 'k', ':'};
  in.script_sig.insert(in.script_sig.end(), bytes, bytes + text.size());
  in.sequence = 0xFFFFFFFF;
  tx.inputs.push_back(std::move(in));

  // One push: a direct length below 76, OP_PUSHDATA1 up to the limit.
  TxOutput out;
  out.value = 0;
  out.script_pubkey.push_back(0x6a);
  if (text.size() >= 76) out.script_pubkey.push_back(0x4c);
  // The cast keeps only the low eight bits, so this length byte is exact only for texts of up to
  // 255 bytes.
  out.script_pubkey.push_back(static_cast<uint8_t>(text.size()));
  out.script_pubkey.insert(out.script_pubkey.end(), bytes, bytes + text.size());
  tx.outputs.push_back(std::move(out));
  return tx;
}

}  // namespace murn
