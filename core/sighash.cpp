#include "core/sighash.h"

#include <stdexcept>

#include "core/hash.h"
#include "core/keys.h"

namespace murn {

Bytes SighashPreimage(const Transaction& tx, uint32_t index, const Bytes& spent_script) {
  size_t size = 4 + 1 + tx.inputs.size() * 41 + spent_script.size() + 1 + 4 + 4;
  for (const auto& out : tx.outputs) size += 9 + out.script_pubkey.size();
  Bytes b;
  b.reserve(size);
  AppendU32LE(b, static_cast<uint32_t>(tx.version));
  AppendU8(b, static_cast<uint8_t>(tx.inputs.size()));
  for (size_t i = 0; i < tx.inputs.size(); ++i) {
    const TxInput& in = tx.inputs[i];
    AppendBytes(b, in.prev_txid);
    AppendU32LE(b, in.prev_index);
    if (i == index) {
      AppendU8(b, static_cast<uint8_t>(spent_script.size()));
      AppendBytes(b, spent_script);
    } else {
      AppendU8(b, 0);
    }
    AppendU32LE(b, in.sequence);
  }
  AppendU8(b, static_cast<uint8_t>(tx.outputs.size()));
  for (const auto& out : tx.outputs) {
    AppendU64LE(b, out.value);
    AppendU8(b, static_cast<uint8_t>(out.script_pubkey.size()));
    AppendBytes(b, out.script_pubkey);
  }
  AppendU32LE(b, tx.locktime);
  AppendU32LE(b, 1);  // signature type
  return b;
}

Bytes32 ComputeSighash(const Transaction& tx, uint32_t index, const Bytes& spent_script) {
  return Hash256d(SighashPreimage(tx, index, spent_script));
}

bool OutputScriptsFitSighash(const Transaction& tx) {
  for (const auto& out : tx.outputs) {
    if (out.script_pubkey.size() > MAX_SIGNED_OUTPUT_SCRIPT) return false;
  }
  return true;
}

Bytes ScriptSigFromDigest(const Bytes32& privkey, const Bytes33& pubkey, const Bytes32& digest) {
  Bytes sig = Sign(privkey, digest);
  sig.push_back(0x01);
  Bytes s;
  s.reserve(1 + sig.size() + 1 + pubkey.size());
  AppendU8(s, static_cast<uint8_t>(sig.size()));
  AppendBytes(s, sig);
  AppendU8(s, 0x21);
  AppendBytes(s, pubkey);
  return s;
}

Bytes BuildScriptSig(const Bytes32& privkey, const Bytes33& pubkey, const Transaction& tx, uint32_t index,
                     const Bytes& spent_script) {
  // An index past the inputs would sign a digest that commits to no input.
  if (index >= tx.inputs.size()) throw std::invalid_argument("Input index out of range");
  if (!OutputScriptsFitSighash(tx)) throw std::invalid_argument("Locking script longer than 255 bytes");
  return ScriptSigFromDigest(privkey, pubkey, ComputeSighash(tx, index, spent_script));
}

}  // namespace murn
