/*
 * Builds one input's signing preimage, hashes it, and wraps a signature over the digest into an
 * unlocking script. TxSighasher reaches the same digests from one blank preimage and a saved hash
 * state per input, so each digest hashes only its slot and the tail.
 */
#include "core/sighash.h"

#include <cstdint>
#include <stdexcept>

#include "core/hash.h"
#include "core/keys.h"

namespace murn {

Bytes SighashPreimage(const Transaction& tx, uint32_t index, const Bytes& spent_script) {
  // Reserved size: each input takes 32 + 4 + 1 + 4 bytes, the spent script is counted once, and
  // each output takes 8 + 1 bytes plus its script.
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

namespace {

// Where input i's script slot lies in a preimage: after the version, the
// count and i entries of 32 + 4 + 1 + 4 bytes, then the outpoint.
size_t SlotAt(size_t i) { return 4 + 1 + i * 41 + 36; }

}  // namespace

// UINT32_MAX matches no input, so every script slot gets a single 00 byte.
TxSighasher::TxSighasher(const Transaction& tx)
    : tx_(tx), blank_(SighashPreimage(tx, UINT32_MAX, {})) {
  before_slot_.reserve(tx.inputs.size());
  SHA256 run;
  size_t hashed = 0;
  for (size_t i = 0; i < tx.inputs.size(); ++i) {
    // Hashes only the bytes since the previous slot; for input i the state then covers blank_ up
    // to offset 41 + 41 i, for example 82 for input 1.
    run.update(blank_.data() + hashed, SlotAt(i) - hashed);
    hashed = SlotAt(i);
    before_slot_.push_back(run);
  }
}

Bytes32 TxSighasher::Digest(uint32_t index, const Bytes& spent_script) const {
  // A copy, so concurrent calls never touch shared state; at throws std::out_of_range for an index
  // past the inputs.
  SHA256 first = before_slot_.at(index);
  const auto len = static_cast<uint8_t>(spent_script.size());
  first.update(&len, 1);
  first.update(spent_script);
  // Skips the 00 byte that stands for this slot in blank_.
  const size_t after = SlotAt(index) + 1;
  first.update(blank_.data() + after, blank_.size() - after);
  const Bytes32 inner = first.digest();
  // Hashes the first digest once more.
  SHA256 second;
  second.update(inner.data(), inner.size());
  return second.digest();
}

bool OutputScriptsFitSighash(const Transaction& tx) {
  for (const auto& out : tx.outputs) {
    if (out.script_pubkey.size() > MAX_SIGNED_OUTPUT_SCRIPT) return false;
  }
  return true;
}

Bytes ScriptSigFromDigest(const Bytes32& privkey, const Bytes33& pubkey, const Bytes32& digest) {
  // The appended 01 is the signature-type byte, matching the 01 that ends the preimage.
  Bytes sig = Sign(privkey, digest);
  sig.push_back(0x01);
  Bytes s;
  s.reserve(1 + sig.size() + 1 + pubkey.size());
  AppendU8(s, static_cast<uint8_t>(sig.size()));
  AppendBytes(s, sig);
  // Pushes the 33-byte compressed key.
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
