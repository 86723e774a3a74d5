// Deterministic keys, signed spends of made-up outpoints, token carriers and
// hand-built blocks for the ledger tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/block.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/sighash.h"
#include "core/transaction.h"

namespace murn::test {

// Deterministic test key built from a 32-bit seed: the seed fills the last four private-key bytes
// big-endian and byte 0 is set to 0x11, so distinct seeds give distinct keys. Both address forms
// come from the same public key, so they share one hash.
struct TestKey {
  Bytes32 priv{};
  Bytes33 pub{};
  Bytes20 hash{};
  std::string address;       // main network
  std::string test_address;  // test network
  std::string pub_hex;

  // Example: seed 77 gives priv[31] = 0x4d, priv[28..30] = 0, priv[0] = 0x11, and zero everywhere
  // else.
  explicit TestKey(uint32_t seed) {
    priv[28] = static_cast<uint8_t>(seed >> 24);
    priv[29] = static_cast<uint8_t>(seed >> 16);
    priv[30] = static_cast<uint8_t>(seed >> 8);
    priv[31] = static_cast<uint8_t>(seed);
    priv[0] = 0x11;  // keep well away from tiny scalars
    pub = DerivePublicKey(priv);
    hash = Hash160Compute(pub.data(), pub.size());
    address = PubKeyToAddress(pub, false);
    test_address = PubKeyToAddress(pub, true);
    pub_hex = BytesToHex(pub.data(), pub.size());
  }
  // P2PKH locking script for this key's hash. SignInput uses it as the script code, and the kit's
  // payment and coinbase outputs use it as the output script.
  Bytes Script() const { return P2PKHScript(hash); }
};

// Builds OP_RETURN (0x6a) followed by a single push of the payload. Lengths under 0x4c use a
// direct length byte, lengths up to 255 use 0x4c plus one length byte, and longer ones use 0x4d
// plus a little-endian two-byte length; 300 bytes gives 6a 4d 2c 01, as the payload tests expect.
inline Bytes OpReturnScript(const std::string& payload) {
  const size_t n = payload.size();
  Bytes head{0x6a};
  if (n < 0x4c) {
    head.push_back(static_cast<uint8_t>(n));
  } else if (n <= 0xff) {
    head.push_back(0x4c);
    head.push_back(static_cast<uint8_t>(n));
  } else {
    head.push_back(0x4d);
    head.push_back(static_cast<uint8_t>(n & 0xff));
    head.push_back(static_cast<uint8_t>(n >> 8));
  }
  // The buffer is sized exactly to header plus payload, then filled by two copies, so nothing
  // follows the push.
  Bytes s(head.size() + n);
  std::copy(head.begin(), head.end(), s.begin());
  std::copy(payload.begin(), payload.end(), s.begin() + static_cast<std::ptrdiff_t>(head.size()));
  return s;
}

// Unsigned transaction: one input per entry of `n_inputs` spending made-up
// outpoints, a payment output, then one OP_RETURN output per payload.
inline Transaction UnsignedSpend(size_t n_inputs, const std::vector<std::string>& payloads, uint32_t salt) {
  // Each made-up outpoint's txid is the double hash of salt then index, both as little-endian u32.
  // Different salts or indices therefore give different outpoints, while the same salt repeats
  // them. Unlocking scripts stay empty.
  Transaction tx;
  for (size_t i = 0; i < n_inputs; ++i) {
    TxInput in;
    Bytes seed;
    AppendU32LE(seed, salt);
    AppendU32LE(seed, static_cast<uint32_t>(i));
    in.prev_txid = Hash256d(seed);
    in.prev_index = static_cast<uint32_t>(i);
    tx.inputs.push_back(in);
  }
  // A single 5000-unit payment to TestKey(999) always comes first, so OP_RETURN outputs start at
  // index 1 in payload order.
  tx.outputs.push_back(TxOutput{5000, TestKey(999).Script()});
  for (const auto& p : payloads) tx.outputs.push_back(TxOutput{0, OpReturnScript(p)});
  return tx;
}

// Signs input i over the transaction as it stands, with the key's own P2PKH script as script code.
// The ID is invalidated because the unlocking script just changed.
inline void SignInput(Transaction& tx, size_t i, const TestKey& key) {
  tx.inputs[i].script_sig = BuildScriptSig(key.priv, key.pub, tx, static_cast<uint32_t>(i), key.Script());
  tx.InvalidateTxID();
}

// A spend whose every input is signed by `key`.
inline Transaction SignedSpend(const TestKey& key, const std::vector<std::string>& payloads, uint32_t salt = 1,
                               size_t n_inputs = 1) {
  Transaction tx = UnsignedSpend(n_inputs, payloads, salt);
  // Inputs are signed in index order.
  for (size_t i = 0; i < n_inputs; ++i) SignInput(tx, i, key);
  return tx;
}

// The node's own token-operation transaction: one null input.
inline Transaction Carrier(const std::vector<std::string>& payloads, const Bytes& script_sig = {'t', 'o', 'k', ':'}) {
  // Salt 0 is irrelevant here because the single input is then turned into a null outpoint: zero
  // txid and NULL_PREV_INDEX. The unlocking script defaults to the bytes "tok:".
  Transaction tx = UnsignedSpend(1, payloads, 0);
  tx.inputs[0].prev_txid = Bytes32{};
  tx.inputs[0].prev_index = NULL_PREV_INDEX;
  tx.inputs[0].script_sig = script_sig;
  tx.InvalidateTxID();
  return tx;
}

// The transaction list is taken by value and moved in after a fixed coinbase paying TestKey(998),
// so the coinbase is always at index 0 and the given transactions keep their order.
inline Block MakeBlock(uint64_t height, std::vector<Transaction> txs, uint32_t time = 1'760'000'000) {
  Block b;
  b.header.time = time;
  b.height = height;
  Transaction coinbase = Transaction::CreateProportionalCoinbase({{TestKey(998).Script(), 100}}, "cb");
  b.transactions.push_back(coinbase);
  for (auto& tx : txs) b.transactions.push_back(std::move(tx));
  return b;
}

}  // namespace murn::test
