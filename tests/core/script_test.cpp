/*
 * Exercises address and script helpers on one fixed key: address strings for both networks, and
 * the rejection of malformed addresses and scripts. It covers M-of-N redeem scripts and addresses
 * with their error order, the signature-hash preimage and digest, and the shared-work TxSighasher.
 * It ends with building an unlocking script, splitting it and verifying it. Key1 gives the fixed
 * key and DerivedExample a one-input, one-output transaction that most cases start from. Split
 * reads an unlocking script back into its parts.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/address.h"
#include "core/base58.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/multisig.h"
#include "core/sighash.h"
#include "tests/core/key_helpers.h"

namespace murn {
namespace {

// Three 33-byte keys written as 66 hex characters, used as multisig members in the order given.
const char* const G_HEX = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
const char* const G2_HEX = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
const char* const G3_HEX = "02f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";

// Pairs the test key with scalar 1 and its derived public key; every address and signature
// expectation below depends on it.
RealKeyPair Key1() {
  RealKeyPair kp;
  kp.privkey = test::Key(1);
  kp.pubkey = DerivePublicKey(kp.privkey);
  return kp;
}

TEST(Address, Key1OnBothNetworks) {
  RealKeyPair kp = Key1();
  // The same 20-byte key hash under two version bytes gives two strings, yet both map back to one
  // script.
  std::string main = PubKeyToAddress(kp.pubkey, false), test = PubKeyToAddress(kp.pubkey, true);
  EXPECT_EQ(main, "MJaRnao1s62a2zAKSkmG582KbLKianqb7v");
  EXPECT_EQ(test, "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r");
  EXPECT_EQ(AddressToScript(main), kp.GetP2PKHScript());
  EXPECT_EQ(AddressToScript(test), kp.GetP2PKHScript());
  EXPECT_TRUE(IsP2PKHScript(kp.GetP2PKHScript()));
  EXPECT_EQ(ScriptToAddress(AddressToScript(main), false), main);
  EXPECT_EQ(ScriptToAddress(AddressToScript(test), true), test);
}

TEST(Address, MalformedAddressesGiveNoScript) {
  std::string good = "MJaRnao1s62a2zAKSkmG582KbLKianqb7v";
  std::string changed = good;
  // Swaps one character for another Base58 character, so the string keeps its form but must no
  // longer decode.
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  Bytes20 h{};
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"24 characters", good.substr(0, 24)},
      {"36 characters", good + "1z"},
      {"a zero", "0" + good.substr(1)},
      {"a blank", good.substr(0, 33) + " "},
      {"a NUL", good.substr(0, 33) + std::string(1, '\0')},
      {"changed character", changed},
      {"20-byte payload", Base58CheckEncode(0x32, Bytes(19, 7))},
      {"22-byte payload", Base58CheckEncode(0x32, Bytes(21, 7))},
  };
  // Each case must give an empty script rather than throw.
  for (const auto& c : cases) EXPECT_TRUE(AddressToScript(c.text).empty()) << c.what;
  // Any version with a 20-byte payload maps to P2PKH.
  EXPECT_EQ(AddressToScript(Base58CheckEncode(0x00, Bytes(20, 0))), P2PKHScript(h));
}

TEST(Address, ScriptToAddressNeedsTheExactForm) {
  Bytes p2pkh = Key1().GetP2PKHScript();
  Bytes wrong_tail = p2pkh;
  // Alters only the last of the 25 bytes, so the length still matches but the form does not.
  wrong_tail[24] = 0xad;
  Bytes longer = p2pkh;
  longer.push_back(0x00);
  for (const Bytes& s : {Bytes{}, Bytes{0x6a, 0x01, 0x00}, wrong_tail, longer})
    EXPECT_EQ(ScriptToAddress(s, false), "") << BytesToHex(s);
  EXPECT_FALSE(IsP2PKHScript(wrong_tail));
  EXPECT_FALSE(IsP2PKHScript(longer));
}

TEST(MultiSig, TwoOfThree) {
  MultiSig ms = CreateMultiSig(2, {G_HEX, G2_HEX, G3_HEX});
  // Layout for 2 of 3: one lead byte, then three times a 0x21 length byte plus 33 key bytes, then
  // two closing bytes, so 1 + 3 × 34 + 2 = 105; the second key starts at 2 + 33 + 1 = 36.
  ASSERT_EQ(ms.redeem_script.size(), 105u);
  EXPECT_EQ(ms.redeem_script.front(), 0x52);
  EXPECT_EQ(ms.redeem_script[1], 0x21);
  EXPECT_EQ(BytesToHex(ms.redeem_script.data() + 2, 33), G_HEX);
  EXPECT_EQ(BytesToHex(ms.redeem_script.data() + 36, 33), G2_HEX);
  EXPECT_EQ(ms.redeem_script[103], 0x53);
  EXPECT_EQ(ms.redeem_script[104], 0xae);
  EXPECT_TRUE(ms.partial_sigs.empty());

  std::string main = CreateMultiSigAddress(2, {G_HEX, G2_HEX, G3_HEX}, false);
  std::string test = CreateMultiSigAddress(2, {G_HEX, G2_HEX, G3_HEX}, true);
  EXPECT_EQ(main, "33hG2q39jRi2NqicRJB4ggY1J8EJm97Szz");
  EXPECT_EQ(test, "2MuFU6ZyBLtDNadMA6RnwJdXGWUSUaoKLeS");
  // The testnet form is one character longer than the 34-character mainnet form.
  EXPECT_EQ(test.size(), 35u);
  // AddressToScript ignores the version and wraps the redeem script's Hash160 in the same 25-byte
  // form used for keys.
  EXPECT_EQ(AddressToScript(main), P2PKHScript(Hash160Compute(ms.redeem_script)));
  EXPECT_EQ(AddressToScript(test), P2PKHScript(Hash160Compute(ms.redeem_script)));

  // Keys are kept in the given order, not sorted.
  EXPECT_NE(CreateMultiSigAddress(2, {G3_HEX, G2_HEX, G_HEX}, false), main);
}

// The cases show the check order: key format comes first (0 of one short key still reports the
// key), then 1 ≤ M ≤ N with N ≥ 1, then N ≤ 15 (0 of sixteen reports M-of-N, while 2 of sixteen
// reports the cap).
TEST(MultiSig, RefusalsInOrder) {
  std::vector<std::string> three = {G_HEX, G2_HEX, G3_HEX};
  std::vector<std::string> sixteen(16, G_HEX);
  std::string short_key(64, 'a');
  // Right length, but the last character is not hex.
  std::string not_hex = std::string(G_HEX).substr(0, 65) + "g";
  struct Case {
    uint32_t m;
    std::vector<std::string> keys;
    const char* text;
  } cases[] = {
      {0, three, "Invalid M-of-N parameters"},
      {4, three, "Invalid M-of-N parameters"},
      {1, {}, "Invalid M-of-N parameters"},
      {2, sixteen, "Maximum 15 keys in multisig"},
      {0, sixteen, "Invalid M-of-N parameters"},
      {2, {G_HEX, short_key}, "Pubkey must be 33 bytes (66 hex chars)"},
      {0, {short_key}, "Pubkey must be 33 bytes (66 hex chars)"},
      {1, {not_hex}, "Pubkey must be 33 bytes (66 hex chars)"},
  };
  for (const auto& c : cases) {
    try {
      CreateMultiSigAddress(c.m, c.keys, false);
      ADD_FAILURE() << "no throw for " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.text) << c.m << " of " << c.keys.size();
    }
  }
  EXPECT_NO_THROW(CreateMultiSigAddress(15, std::vector<std::string>(15, G_HEX), false));
  EXPECT_NO_THROW(CreateMultiSigAddress(1, {std::string(66, 'F')}, false)) << "keys need not be points";
}

// One input on 32 x 0x11 index 0, one output of 1 coin to key 1.
Transaction DerivedExample() {
  Transaction tx;
  TxInput in;
  in.prev_txid.fill(0x11);
  tx.inputs.push_back(in);
  tx.outputs.push_back({100'000'000, Key1().GetP2PKHScript()});
  return tx;
}

TEST(Sighash, DerivedExample) {
  Transaction tx = DerivedExample();
  Bytes spent = Key1().GetP2PKHScript();
  // 114 = 4 leading bytes + 1 input count + 36 outpoint bytes + 1 length + 25 spent-script bytes +
  // 4 + 1 output count + 8 value + 1 length + 25 script bytes + 4 + 4 closing type bytes.
  EXPECT_EQ(SighashPreimage(tx, 0, spent).size(), 114u);
  EXPECT_EQ(HashToHex(ComputeSighash(tx, 0, spent)),
            "b266acef23edeff78c541694e97368fe29d5fc1ae937df4846a36aa883f2632a");
}

TEST(Sighash, CommitsToItsInputOnly) {
  Transaction tx = DerivedExample();
  TxInput second;
  second.prev_txid.fill(0x22);
  second.prev_index = 3;
  tx.inputs.push_back(second);
  Bytes spent = Key1().GetP2PKHScript();
  Bytes32 h0 = ComputeSighash(tx, 0, spent);
  // The index picks which input gets the spent script, so two inputs give two digests.
  EXPECT_NE(h0, ComputeSighash(tx, 1, spent));
  tx.inputs[1].script_sig = {1, 2, 3};
  // Other inputs' script_sig is left out, so a signature on one input survives filling in another.
  EXPECT_EQ(ComputeSighash(tx, 0, spent), h0);
  tx.inputs[0].script_sig = {9};
  EXPECT_EQ(ComputeSighash(tx, 0, spent), h0) << "the signed input's own script_sig is replaced too";
  tx.outputs[0].value += 1;
  // Output values are committed, so any change to them changes the digest.
  EXPECT_NE(ComputeSighash(tx, 0, spent), h0);
}

TEST(Sighash, LengthsAreOneByteModulo256) {
  Transaction tx = DerivedExample();
  tx.outputs[0].script_pubkey = Bytes(300, 0x6a);  // 300 mod 256 = 44
  Bytes spent(257, 0x51);                        // 257 mod 256 = 1
  Bytes pre = SighashPreimage(tx, 0, spent);
  // Offset 4 is the input count byte, right after the four leading bytes.
  EXPECT_EQ(pre[4], 1);
  // After 5 + 36 outpoint bytes comes the spent-script length, where 257 is written as 1.
  EXPECT_EQ(pre[5 + 36], 1);
  // Steps past the 257 script bytes, 4 bytes, the output count and the 8-byte value to reach the
  // output-script length.
  size_t out_len_at = 5 + 36 + 1 + 257 + 4 + 1 + 8;
  EXPECT_EQ(pre[out_len_at], 44);
  // Only the lengths wrap; the scripts are written whole, so the size still counts all 257 and 300
  // bytes.
  EXPECT_EQ(pre.size(), out_len_at + 1 + 300 + 4 + 4);
  EXPECT_EQ(BytesToHex(Bytes(pre.end() - 4, pre.end())), "01000000");
}

// The shared-work digests equal ComputeSighash for every input, whatever
// the input count (one byte in the preimage: 256 inputs write 0), the
// scripts' lengths (modulo 256 too) and where the SHA-256 block edges fall.
TEST(Sighash, SharedWorkDigestsEqualTheDirectOnes) {
  const Bytes p2pkh = Key1().GetP2PKHScript();
  const struct {
    size_t inputs;
    std::vector<size_t> output_scripts;
    Bytes spent;
  } cases[] = {
      {1, {25}, p2pkh},         {2, {25, 0}, p2pkh},       {3, {}, p2pkh},          {7, {255, 1}, Bytes{}},
      {40, {25}, Bytes(64, 0x51)}, {255, {25, 25}, p2pkh}, {256, {300}, Bytes(257, 0x52)},
  };
  for (const auto& c : cases) {
    Transaction tx = DerivedExample();
    tx.inputs.clear();
    // Gives each input its own outpoint, sequence and script_sig length, so a digest that mixed up
    // inputs would differ.
    for (size_t i = 0; i < c.inputs; ++i) {
      TxInput in;
      in.prev_txid.fill(static_cast<uint8_t>(i * 7));
      in.prev_index = static_cast<uint32_t>(i);
      in.script_sig = Bytes(i % 5, 0xAB);  // never part of a digest
      in.sequence = 0xFFFFFFFF - static_cast<uint32_t>(i);
      tx.inputs.push_back(in);
    }
    tx.outputs.clear();
    // Each length yields one output of that many bytes, valued at three times the length; an empty
    // list gives no outputs.
    for (size_t len : c.output_scripts) tx.outputs.push_back({len * 3, Bytes(len, 0x6a)});
    tx.locktime = 17;
    // One TxSighasher serves every input index of the same transaction.
    const TxSighasher sighasher(tx);
    for (uint32_t i = 0; i < c.inputs; ++i) {
      ASSERT_EQ(sighasher.Digest(i, c.spent), ComputeSighash(tx, i, c.spent)) << c.inputs << " inputs, input " << i;
    }
  }
}

// Splits an unlocking script the way input validation reads it.
struct SplitScriptSig {
  Bytes der;
  uint8_t type = 0;
  Bytes33 pubkey{};
};
// Accepts only s[0] = len, then len bytes holding the DER signature plus the type byte, then a
// 0x21 byte and 33 key bytes, so the size must be 1 + len + 1 + 33; the DER part is len − 1 bytes,
// for example a 71-byte signature gives len 72 and a 107-byte script.
bool Split(const Bytes& s, SplitScriptSig& out) {
  if (s.empty()) return false;
  size_t len = s[0];
  // A len of 0 is refused because the type byte must lie inside it.
  if (len < 1 || s.size() != 1 + len + 1 + 33 || s[1 + len] != 0x21) return false;
  out.der.assign(s.begin() + 1, s.begin() + len);
  out.type = s[len];
  std::copy(s.begin() + 2 + len, s.end(), out.pubkey.begin());
  return true;
}

TEST(ScriptSig, EndToEndSpend) {
  RealKeyPair kp = Key1();
  Bytes spent = kp.GetP2PKHScript();
  Transaction tx = DerivedExample();
  Bytes sig_script = BuildScriptSig(kp.privkey, kp.pubkey, tx, 0, spent);
  // By Split's size rule, 35 + len ≤ 108, so the DER part may take at most 72 bytes.
  EXPECT_LE(sig_script.size(), 108u);
  tx.inputs[0].script_sig = sig_script;

  SplitScriptSig parts;
  ASSERT_TRUE(Split(tx.inputs[0].script_sig, parts));
  EXPECT_EQ(sig_script[0], parts.der.size() + 1);
  EXPECT_EQ(parts.type, 0x01);
  EXPECT_EQ(parts.pubkey, kp.pubkey);
  Bytes tail{0x21};
  AppendBytes(tail, kp.pubkey);
  EXPECT_EQ(Bytes(sig_script.end() - 34, sig_script.end()), tail);
  // The key in the script hashes to the key hash the spent output locks to.
  EXPECT_EQ(P2PKHScript(Hash160Compute(parts.pubkey.data(), 33)), spent);
  EXPECT_TRUE(Verify(parts.pubkey, ComputeSighash(tx, 0, spent), parts.der));
  // Verify also accepts the FlipS form of the same signature.
  EXPECT_TRUE(Verify(parts.pubkey, ComputeSighash(tx, 0, spent), test::FlipS(parts.der)));

  Transaction changed = tx;
  changed.outputs[0].value -= 1;
  // One unit less on the output changes the digest, so the old signature no longer verifies.
  EXPECT_FALSE(Verify(parts.pubkey, ComputeSighash(changed, 0, spent), parts.der));
}

TEST(ScriptSig, IndexOutOfRange) {
  RealKeyPair kp = Key1();
  try {
    // Index 1 on a transaction with a single input.
    BuildScriptSig(kp.privkey, kp.pubkey, DerivedExample(), 1, kp.GetP2PKHScript());
    ADD_FAILURE() << "no throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Input index out of range");
  }
  EXPECT_THROW(BuildScriptSig(Bytes32{}, kp.pubkey, DerivedExample(), 0, {}), std::runtime_error);
}

TEST(ScriptSig, OnlyOutputsWhoseLengthTheDigestWritesExactly) {
  RealKeyPair kp = Key1();
  const Bytes spent = kp.GetP2PKHScript();
  Transaction tx = DerivedExample();
  // An output script of exactly MAX_SIGNED_OUTPUT_SCRIPT bytes can still be signed.
  tx.outputs.push_back({0, Bytes(MAX_SIGNED_OUTPUT_SCRIPT, 0x6a)});
  EXPECT_TRUE(OutputScriptsFitSighash(tx));
  const Bytes s = BuildScriptSig(kp.privkey, kp.pubkey, tx, 0, spent);
  SplitScriptSig parts;
  ASSERT_TRUE(Split(s, parts));
  EXPECT_TRUE(Verify(parts.pubkey, ComputeSighash(tx, 0, spent), parts.der));

  // One byte more cannot be written in the one-byte length field of the preimage, so
  // BuildScriptSig refuses rather than sign a wrapped length.
  tx.outputs.back().script_pubkey.push_back(0x00);
  EXPECT_FALSE(OutputScriptsFitSighash(tx));
  try {
    BuildScriptSig(kp.privkey, kp.pubkey, tx, 0, spent);
    ADD_FAILURE() << "no throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Locking script longer than 255 bytes");
  }
}

}  // namespace
}  // namespace murn
