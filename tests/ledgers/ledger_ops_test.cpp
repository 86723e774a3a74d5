/*
 * Exercises the ledger helpers in turn: reading an OP_RETURN payload, splitting pipe-separated op
 * fields, proving senders from signed inputs, recovering public keys, and escaping and formatting
 * text for JSON. Transactions come from the ledger kit, with inputs signed, left bare, given junk
 * unlocking scripts or turned into null outpoints. A TrustedInputSignatures object is active for
 * its lifetime only, and while it is active ProvenSenderHashes skips signature checks. The number
 * tests switch the C numeric locale and restore it before any further checks run.
 */
#include "ledgers/ledger_ops.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "../core/key_helpers.h"
#include "core/json_text.h"
#include "core/recover.h"
#include "ledger_kit.h"

namespace murn {
namespace {

using test::TestKey;

// Dereferences the parse result unchecked; every literal passed here is valid hex.
Bytes Hex(const char* h) { return *TryParseHex(h); }

TEST(OpReturnPayload, PushForms) {
  EXPECT_EQ(ExtractOpReturnPayload(Hex("6a03616263")), "abc");
  // 0x4c is OP_PUSHDATA1 with length 2, so "hi" is read and the trailing 0xff is ignored.
  EXPECT_EQ(ExtractOpReturnPayload(Hex("6a4c026869ff")), "hi");  // trailing bytes ignored
  // 0x4d is OP_PUSHDATA2 with little-endian length 0x012c = 300, matching the 300-byte body
  // appended next.
  Bytes big = Hex("6a4d2c01");
  std::string body;
  for (int i = 0; i < 300; ++i) body.push_back(static_cast<char>(i * 7));
  big.insert(big.end(), body.begin(), body.end());
  EXPECT_EQ(ExtractOpReturnPayload(big), body);
  EXPECT_EQ(ExtractOpReturnPayload(Hex("6a00")), "");
  // Each of these yields an empty payload: a missing or truncated push, an OP_PUSHDATA4 (0x4e)
  // push that the code does not accept, 0x4f, or a script not starting with 0x6a.
  for (const char* none : {"", "6a", "6a036162", "6a4c", "6a4c0361", "6a4d01", "6a4d0100", "6a4e01000000ff",
                           "6a4f", "6b03616263", "76a914"})
    EXPECT_EQ(ExtractOpReturnPayload(Hex(none)), "") << none;
}

// Behaves like repeated getline on '|': inner empty fields stay, one trailing empty field is
// dropped, and empty input gives no fields.
TEST(OpFields, SplitLikeRepeatedGetline) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitOpFields("a||b"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitOpFields("a|"), (V{"a"}));
  EXPECT_EQ(SplitOpFields("|"), (V{""}));
  EXPECT_EQ(SplitOpFields(""), V{});
  EXPECT_EQ(SplitOpFields("||"), (V{"", ""}));
  EXPECT_EQ(SplitOpFields("LOCK|a|1"), (V{"LOCK", "a", "1"}));
  // The prefix match is case-sensitive and needs the whole prefix, including the separator.
  EXPECT_TRUE(HasOpPrefix("MURN_STAKE|x", "MURN_STAKE|"));
  EXPECT_FALSE(HasOpPrefix("murn_stake|x", "MURN_STAKE|"));
  EXPECT_FALSE(HasOpPrefix("MURN_STAKE", "MURN_STAKE|"));
}

// Input 1's unlocking script has no recognisable shape and is skipped. The proven hashes keep
// input order, and either network's address matches the same hash.
TEST(SenderProof, SignedInputsProveTheirKeys) {
  TestKey a(1), b(2);
  Transaction tx = test::UnsignedSpend(3, {"MURN_STAKE|x"}, 7);
  test::SignInput(tx, 0, a);
  tx.inputs[1].script_sig = {0x01, 0x02};  // no shape
  test::SignInput(tx, 2, b);
  auto proven = ProvenSenderHashes(tx);
  ASSERT_EQ(proven.size(), 2u);
  EXPECT_EQ(proven[0], a.hash);
  EXPECT_EQ(proven[1], b.hash);
  EXPECT_TRUE(AddressIsProven(proven, a.address));
  EXPECT_TRUE(AddressIsProven(proven, a.test_address));
  EXPECT_FALSE(AddressIsProven(proven, TestKey(3).address));
  EXPECT_FALSE(AddressIsProven(proven, "x"));
  EXPECT_FALSE(AddressIsProven(proven, "not-an-address"));
}

// Input 2 is a null outpoint carrying a valid signature, input 0 has one bit flipped inside its
// DER signature, and input 1 is junk. Without trust nothing is proven. Inside the scope only input
// 0 counts: the signature check is skipped, but the shape test and the null-input exclusion still
// apply.
TEST(SenderProof, TrustedScopeSkipsOnlyTheSignature) {
  TestKey a(1);
  Transaction tx = test::UnsignedSpend(3, {"MURN_STAKE|x"}, 7);
  tx.inputs[2].prev_txid = Bytes32{};
  tx.inputs[2].prev_index = NULL_PREV_INDEX;
  test::SignInput(tx, 2, a);  // shaped, but a null input
  test::SignInput(tx, 0, a);
  tx.inputs[0].script_sig[10] ^= 0x01;  // the signature no longer verifies
  tx.inputs[1].script_sig = {0x01, 0x02};
  tx.InvalidateTxID();
  EXPECT_TRUE(ProvenSenderHashes(tx).empty());
  {
    TrustedInputSignatures trust;
    EXPECT_TRUE(TrustedInputSignatures::Active());
    EXPECT_EQ(ProvenSenderHashes(tx), std::vector<Bytes20>{a.hash});
  }
  EXPECT_FALSE(TrustedInputSignatures::Active());
  EXPECT_TRUE(ProvenSenderHashes(tx).empty());
}

// Every combination of declared push length k and real size must give no sender without reading
// past the end of the script.
TEST(SenderProof, ShapeOutOfBoundsNeverReads) {
  // Scripts whose first byte claims more than they hold.
  Transaction tx = test::UnsignedSpend(1, {}, 3);
  for (size_t len : {35u, 36u, 60u, 200u, 255u}) {
    for (uint8_t k : {uint8_t(0), uint8_t(1), uint8_t(34), uint8_t(200), uint8_t(254), uint8_t(255)}) {
      Bytes u(len, 0x21);
      u[0] = k;
      tx.inputs[0].script_sig = u;
      EXPECT_TRUE(ProvenSenderHashes(tx).empty());
    }
  }
}

// Both the low-S signature and its flipped high-S form must recover a candidate list that contains
// the signer, and every candidate must verify. Empty or malformed DER yields no candidates.
TEST(KeyRecovery, FindsTheSigningKey) {
  TestKey a(5);
  Bytes32 digest = Hash256d(Bytes{1, 2, 3});
  Bytes sig = Sign(a.priv, digest);
  for (const Bytes& s : {sig, test::FlipS(sig)}) {
    auto keys = RecoverPublicKeys(digest, s);
    ASSERT_FALSE(keys.empty());
    EXPECT_NE(std::find(keys.begin(), keys.end(), a.pub), keys.end());
    for (const auto& k : keys) EXPECT_TRUE(Verify(k, digest, s));
  }
  EXPECT_TRUE(RecoverPublicKeys(digest, Bytes{}).empty());
  EXPECT_TRUE(RecoverPublicKeys(digest, Bytes{0x30, 0x02, 0x01}).empty());
}

TEST(JsonText, EscapeControlBytes) {
  EXPECT_EQ(JsonEscape("say \"hi\"\\\x01"), "say \\\"hi\\\"\\\\\\u0001");
  EXPECT_EQ(JsonEscape(std::string("a\tb\nc\rd\x1f\x7f")), "a\\tb\\nc\\rd\\u001f\x7f");
  EXPECT_EQ(JsonEscape(std::string("\0", 1)), "\\u0000");
  EXPECT_EQ(JsonEscape("\x1b"), "\\u001b");
  EXPECT_EQ(JsonEscape("caf\xc3\xa9 \xe2\x86\x92"), "caf\xc3\xa9 \xe2\x86\x92");
  // The ledgers' texts go through the one escaper: what is not UTF-8 never
  // reaches a reader.
  EXPECT_EQ(JsonEscape("memo \xC3\x28"), "memo \\ufffd(");
  EXPECT_EQ(JsonEscape("\xFF\"\xE2\x86"), "\\ufffd\\\"\\ufffd");
}

TEST(JsonText, NumbersIgnoreTheLocale) {
  // The current LC_NUMERIC name is saved because setlocale's returned pointer can be overwritten
  // by later calls.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  // A comma locale when one is installed; the C locale otherwise.
  for (const char* loc : {"de_DE.UTF-8", "fr_FR.UTF-8", "C"})
    if (std::setlocale(LC_NUMERIC, loc)) break;
  EXPECT_EQ(FormatFixed(1.5, 8), "1.50000000");
  EXPECT_EQ(FormatFixed(2.0, 4), "2.0000");
  // -0.125 to two places gives -0.12.
  EXPECT_EQ(FormatFixed(-0.125, 2), "-0.12");
  EXPECT_EQ(FormatFixed(3.0, 0), "3");
  // Non-finite values format as zero with the requested number of decimals.
  EXPECT_EQ(FormatFixed(std::numeric_limits<double>::infinity(), 2), "0.00");
  EXPECT_EQ(FormatFixed(std::nan(""), 1), "0.0");
  // 1e300 is written out in full: 301 integer digits, a point and 2 decimals make 304 characters.
  EXPECT_EQ(FormatFixed(1e300, 2).size(), 304u);
  std::setlocale(LC_NUMERIC, saved.c_str());

  EXPECT_EQ(FormatUnits8(0), "0.00000000");
  EXPECT_EQ(FormatUnits8(1), "0.00000001");
  EXPECT_EQ(FormatUnits8(1'250'000'000), "12.50000000");
  // Values are in units of 1e-8, so UINT64_MAX = 18446744073709551615 splits as
  // 184467440737.09551615.
  EXPECT_EQ(FormatUnits8(UINT64_MAX), "184467440737.09551615");
}

}  // namespace
}  // namespace murn
