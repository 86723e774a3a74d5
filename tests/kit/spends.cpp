/*
 * Builds signed pay-to-public-key-hash spends for tests and breaks their unlocking scripts in
 * controlled ways. SignedSpend lays out one input per SpendInput, in the given order, and SignAll
 * then signs input i with the key and coin script of inputs[i], so the two vectors must stay
 * aligned by index. SpoilScriptSig edits one already-signed unlocking script of the form <n> <DER
 * ‖ type> 21 <key>, using its first byte, the signature push length, to find each part.
 * ScriptSigFaultCases pairs every fault with whether a verifier should still accept it.
 * TokenCarrier instead builds an unsigned transaction whose only input spends nothing.
 */
#include "kit/spends.h"

#include <stdexcept>

#include "core/address.h"
#include "core/hash.h"
#include "core/sighash.h"
#include "core/u256.h"
#include "kit/keys.h"

namespace murn::kit {

UTXO CoinOf(const Transaction& tx, uint32_t vout, uint64_t height) {
  // Both .at calls throw std::out_of_range when vout is past the last output; the txid is computed
  // from the transaction as it stands when called.
  return UTXO{tx.GetTxID(), vout, tx.outputs.at(vout).value, tx.outputs.at(vout).script_pubkey, height};
}

TxOutput PayTo(const RealKeyPair& key, uint64_t value) { return TxOutput{value, key.GetP2PKHScript()}; }

Bytes OpReturnScript(const Bytes& data) {
  Bytes s{0x6a};
  // Data up to 75 bytes takes a single length byte; 76 to 255 bytes use 0x4c (OP_PUSHDATA1) and
  // one length byte; longer data uses 0x4d (OP_PUSHDATA2) with a two-byte little-endian length, so
  // 300 bytes give 6a 4d 2c 01 followed by the data.
  if (data.size() <= 75) {
    s.push_back(static_cast<uint8_t>(data.size()));
  } else if (data.size() <= 0xFF) {
    s.push_back(0x4c);
    s.push_back(static_cast<uint8_t>(data.size()));
  } else {
    s.push_back(0x4d);
    AppendU16LE(s, static_cast<uint16_t>(data.size()));
  }
  AppendBytes(s, data);
  return s;
}

Bytes OpReturnScript(const std::string& text) { return OpReturnScript(Bytes(text.begin(), text.end())); }

void SignAll(Transaction& tx, const std::vector<SpendInput>& inputs) {
  // Any cached id is dropped before signing, since the caller may have changed fields after it was
  // computed.
  tx.InvalidateTxID();
  // Each digest leaves the other inputs' scripts out, so the order of
  // signing does not matter. Signed without the builders' output check, so
  // that tests can offer the chain what no builder of the node would sign.
  for (uint32_t i = 0; i < inputs.size(); ++i) {
    // Needs tx.inputs to hold at least inputs.size() entries, with entry i spending
    // inputs[i].coin.
    const Bytes32 digest = ComputeSighash(tx, i, inputs[i].coin.script_pubkey);
    tx.inputs[i].script_sig = ScriptSigFromDigest(inputs[i].key.privkey, inputs[i].key.pubkey, digest);
  }
  // Dropped again because the unlocking scripts just changed, so the next GetTxID is computed
  // afresh.
  tx.InvalidateTxID();
}

Transaction SignedSpend(const std::vector<SpendInput>& inputs, const std::vector<TxOutput>& outputs) {
  Transaction tx;
  for (const auto& in : inputs) {
    TxInput ti;
    ti.prev_txid = in.coin.txid;
    ti.prev_index = in.coin.vout;
    // Final sequence on every input; the previous-output fields come straight from each coin, and
    // the unlocking scripts stay empty until SignAll fills them.
    ti.sequence = 0xFFFFFFFF;
    tx.inputs.push_back(ti);
  }
  tx.outputs = outputs;
  SignAll(tx, inputs);
  return tx;
}

namespace {

// The signature push of a well-formed P2PKH unlocking script.
size_t SigLen(const Bytes& s) {
  // Byte 0 of a signed P2PKH unlocking script is the signature push length n, covering the DER
  // body and its one hash-type byte, so s[n] is the type byte, s[n+1] the key push length and the
  // key starts at s[n+2].
  if (s.empty()) throw std::logic_error("empty unlocking script");
  return s[0];
}

// DER S value replaced by n − S, keeping the encoding well-formed.
Bytes NegateS(const Bytes& der) {
  // 30 L 02 lr R 02 ls S
  const size_t r_len = der.at(3);
  // R's length sits at offset 3 and R's bytes start at 4; S's length follows R and S's bytes start
  // one byte later. With a 32-byte R, S's length is at 37 and S starts at 38.
  const size_t s_pos = 4 + r_len + 2;
  const size_t s_len = der.at(4 + r_len + 1);
  Bytes32 s_be{};
  // A 33-byte S carries a leading zero for its sign; skipping it leaves at most 32 bytes, copied
  // right-aligned into s_be so a shorter S is zero-padded on the left.
  size_t skip = s_len > 32 ? s_len - 32 : 0;
  std::copy(der.begin() + static_cast<long>(s_pos + skip), der.begin() + static_cast<long>(s_pos + s_len),
            s_be.begin() + static_cast<long>(32 - (s_len - skip)));
  // n − s, byte-wise with borrow.
  const uint8_t* n_be = FE_N_BYTES;
  Bytes32 out{};
  int borrow = 0;
  // Runs from the least significant byte; a negative difference gets 256 added and passes a borrow
  // of 1 to the next byte up.
  for (int i = 31; i >= 0; --i) {
    int v = n_be[static_cast<size_t>(i)] - s_be[static_cast<size_t>(i)] - borrow;
    borrow = v < 0;
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v + (borrow ? 256 : 0));
  }
  Bytes s_new(out.begin(), out.end());
  while (s_new.size() > 1 && s_new[0] == 0 && !(s_new[1] & 0x80)) s_new.erase(s_new.begin());
  if (s_new[0] & 0x80) s_new.insert(s_new.begin(), 0);
  Bytes r(der.begin() + 4, der.begin() + static_cast<long>(4 + r_len));
  // The sequence length counts the two integer headers (4 bytes) plus both bodies; R is copied
  // unchanged.
  Bytes res{0x30, static_cast<uint8_t>(4 + r.size() + s_new.size()), 0x02, static_cast<uint8_t>(r.size())};
  AppendBytes(res, r);
  res.push_back(0x02);
  res.push_back(static_cast<uint8_t>(s_new.size()));
  AppendBytes(res, s_new);
  return res;
}

}  // namespace

void SpoilScriptSig(Transaction& tx, uint32_t input, ScriptSigFault fault, const SpendInput& spent) {
  Bytes& s = tx.inputs.at(input).script_sig;
  // SigLen throws std::logic_error on an empty script before any case touches it.
  const size_t n = SigLen(s);
  switch (fault) {
    case ScriptSigFault::TwoBytes:
      s.resize(2);
      break;
    case ScriptSigFault::SignatureOnly:
      s.resize(n + 1);
      break;
    case ScriptSigFault::KeyMarker20:
      s[n + 1] = 0x20;
      break;
    case ScriptSigFault::KeyShortByOne:
      s.resize(s.size() - 1);
      break;
    case ScriptSigFault::EmptySignature: {
      Bytes t{0x00, 0x21};
      // Keeps the key bytes from s[n+2] on, behind a zero-length signature push and the 0x21 key
      // length.
      t.insert(t.end(), s.begin() + static_cast<long>(n + 2), s.end());
      s = t;
      break;
    }
    case ScriptSigFault::HashType02:
      s[n] = 0x02;
      break;
    case ScriptSigFault::TrailingByte:
      s.push_back(0x00);
      break;
    case ScriptSigFault::FlippedSignature:
      // s[0] is n, s[1] 0x30, s[2] the sequence length, s[3] 0x02 and s[4] R's length, so s[6] is
      // R's second byte.
      s[6] ^= 0x01;  // inside R
      break;
    case ScriptSigFault::OtherKey: {
      const RealKeyPair other = TestKey(0xBAD);
      // Replaces the whole script with one built by a separate test key over the same transaction
      // and coin script, so only the key differs from what the coin names.
      s = BuildScriptSig(other.privkey, other.pubkey, tx, input, spent.coin.script_pubkey);
      break;
    }
    case ScriptSigFault::HighS: {
      // s[1..n−1] is the DER body; after the new signature the type byte from s[n] is put back,
      // then everything from s[n+1] on (the key push), and the leading push length grows when
      // NegateS adds a sign byte.
      Bytes der(s.begin() + 1, s.begin() + static_cast<long>(n));  // drop the type byte
      Bytes high = NegateS(der);
      Bytes t{static_cast<uint8_t>(high.size() + 1)};
      AppendBytes(t, high);
      t.push_back(s[n]);
      t.insert(t.end(), s.begin() + static_cast<long>(n + 1), s.end());
      s = t;
      break;
    }
  }
  // The unlocking script changed, so any cached id is dropped.
  tx.InvalidateTxID();
}

const std::vector<ScriptSigFaultCase>& ScriptSigFaultCases() {
  // Built once on first call and returned by reference; valid is true for the three faults a
  // verifier is expected to accept.
  static const std::vector<ScriptSigFaultCase> cases = {
      {ScriptSigFault::TwoBytes, false},       {ScriptSigFault::SignatureOnly, false},
      {ScriptSigFault::KeyMarker20, false},    {ScriptSigFault::KeyShortByOne, false},
      {ScriptSigFault::EmptySignature, false}, {ScriptSigFault::FlippedSignature, false},
      {ScriptSigFault::OtherKey, false},       {ScriptSigFault::HashType02, true},
      {ScriptSigFault::TrailingByte, true},    {ScriptSigFault::HighS, true},
  };
  return cases;
}

Transaction TokenCarrier(const std::string& text) {
  Transaction tx;
  TxInput in;
  // NULL_PREV_INDEX marks the input as spending nothing; the "tok:" prefix in the unlocking
  // script, together with the zero-value OP_RETURN output pushing the same text, forms the
  // carrier.
  in.prev_index = NULL_PREV_INDEX;
  const std::string sig = "tok:" + text;
  in.script_sig.assign(sig.begin(), sig.end());
  tx.inputs.push_back(in);
  tx.outputs.push_back(TxOutput{0, OpReturnScript(text)});
  return tx;
}

}  // namespace murn::kit
