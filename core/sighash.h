// The digest an input's signature covers, and the P2PKH unlocking script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/sha256.h"
#include "core/transaction.h"

namespace murn {

// Hash256d of: version, input count (one byte), per input the outpoint, for
// input `index` the spent script behind its length byte and for the others a
// single 00, and the sequence; output count (one byte), per output the value,
// a one-byte script length and the script; locktime; 01 00 00 00. Counts and
// lengths are written modulo 256, unlike the transaction's byte form; outside
// signers reproduce exactly this preimage.
Bytes32 ComputeSighash(const Transaction& tx, uint32_t index, const Bytes& spent_script);
// The preimage ComputeSighash hashes.
Bytes SighashPreimage(const Transaction& tx, uint32_t index, const Bytes& spent_script);

// ComputeSighash for every input of one transaction, sharing the work
// their preimages have in common: the preimage with every script slot 00
// is built once, and the hash state over the part before each input's
// slot is kept, so a digest hashes only its slot and what follows it.
// Holds a reference to the transaction, which must outlive it and stay
// unchanged; Digest may be called from many threads at once.
class TxSighasher {
 public:
  explicit TxSighasher(const Transaction& tx);
  const Transaction& Tx() const { return tx_; }
  // Equal to ComputeSighash(Tx(), index, spent_script); index < inputs.
  Bytes32 Digest(uint32_t index, const Bytes& spent_script) const;

 private:
  const Transaction& tx_;
  Bytes blank_;                     // the preimage with every slot 00
  std::vector<SHA256> before_slot_;  // state over blank_[0, SlotAt(i))
};

// Longest locking script whose length the digest writes exactly. A longer
// one lets the same preimage be cut into other outputs, so a signature
// would cover more than one set of outputs.
inline constexpr size_t MAX_SIGNED_OUTPUT_SCRIPT = 255;
// Every output's locking script is at most MAX_SIGNED_OUTPUT_SCRIPT bytes.
bool OutputScriptsFitSighash(const Transaction& tx);

// <len> <DER signature ‖ 01> 21 <pubkey>. Throws std::invalid_argument
// "Input index out of range" for an index past the inputs and "Locking
// script longer than 255 bytes" when an output's script is, and passes on
// Sign's "Signing failed".
Bytes BuildScriptSig(const Bytes32& privkey, const Bytes33& pubkey, const Transaction& tx, uint32_t index,
                     const Bytes& spent_script);
// The same unlocking script over a digest the caller computed; no check of
// the transaction.
Bytes ScriptSigFromDigest(const Bytes32& privkey, const Bytes33& pubkey, const Bytes32& digest);

}  // namespace murn
