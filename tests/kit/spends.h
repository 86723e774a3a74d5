// Signed P2PKH spends, their negative variants and "tok:" carriers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chain/utxo.h"
#include "core/keys.h"
#include "core/transaction.h"

namespace murn::kit {

// An output the kit can spend: the coin and the key its script names.
struct SpendInput {
  UTXO coin;
  RealKeyPair key;
};

// Output i of a transaction as a coin (height 0 unless given).
UTXO CoinOf(const Transaction& tx, uint32_t vout, uint64_t height = 0);

// Pay-to-public-key-hash output to a key.
TxOutput PayTo(const RealKeyPair& key, uint64_t value);
// 0x6a followed by one push of `data` (direct, OP_PUSHDATA1 or 2).
Bytes OpReturnScript(const Bytes& data);
Bytes OpReturnScript(const std::string& text);

// A transaction spending every input with its key's signature, paying the
// given outputs, whatever their scripts.
Transaction SignedSpend(const std::vector<SpendInput>& inputs, const std::vector<TxOutput>& outputs);
// Re-signs every input after the transaction's fields changed.
void SignAll(Transaction& tx, const std::vector<SpendInput>& inputs);

// Ways to spoil input i's unlocking script <n> <DER ‖ type> 21 <key>.
enum class ScriptSigFault {
  TwoBytes,           // only two bytes
  SignatureOnly,      // exactly n + 1 bytes: nothing after the signature
  KeyMarker20,        // 0x20 instead of 0x21 before the key
  KeyShortByOne,      // the key one byte short
  EmptySignature,     // a signature push of length 0
  HashType02,         // hash-type byte 0x02 (still a valid spend)
  TrailingByte,       // one byte after the key (still a valid spend)
  FlippedSignature,   // one DER byte changed
  OtherKey,           // a valid signature by a key the script does not name
  HighS,              // S replaced by n − S (still a valid spend)
};
void SpoilScriptSig(Transaction& tx, uint32_t input, ScriptSigFault fault, const SpendInput& spent);
// Every fault, with whether a spend spoilt by it is still valid.
struct ScriptSigFaultCase {
  ScriptSigFault fault;
  bool valid;
};
const std::vector<ScriptSigFaultCase>& ScriptSigFaultCases();

// The node's ledger-operation carrier: one null input with "tok:" + text as
// its unlocking script, one zero-value output pushing the text.
Transaction TokenCarrier(const std::string& text);

}  // namespace murn::kit
