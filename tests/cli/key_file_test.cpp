/*
 * Tests the text and file helpers behind the key wizard. These are trimming, private-key parsing
 * against the order FE_N_BYTES, telling encrypted files from plain ones, the quoted-member search,
 * keyfile path unquoting, the miner key text and JSON layouts, capped file reads, and the
 * encrypted save and load of miner.key. File cases write into a ScratchDir. Parsers that refuse
 * input are also checked for what they leave in their output argument.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/key_file.h"
#include "cli/wizard.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/u256.h"
#include "core/wallet_crypto.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

using test::ReadAll;
using test::WriteAll;

std::string HexOf(const uint8_t* p, size_t n) { return BytesToHex(p, n); }

TEST(WizardTextTest, TrimRemovesTrailingBlanksButOnlyLeadingTabsAndSpaces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\t key \r\n", "key"},
      {" \n", ""},
      {"\r\n x", "\r\n x"},
      {"", ""},
      {"  a b\t", "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(_wiz_trim(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(WizardTextTest, ParsePrivkeyAcceptsRangeAndRefusesTheRest) {
  std::string n_hex = HexOf(FE_N_BYTES, 32);
  Bytes32 n_minus_1;
  std::copy(std::begin(FE_N_BYTES), std::end(FE_N_BYTES), n_minus_1.begin());
  // Lowering only the last byte gives n - 1 as long as that byte is nonzero, and the case
  // expecting true relies on this.
  n_minus_1[31] -= 1;
  std::string upper = "00000000000000000000000000000000000000000000000000000000000000AB";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {upper, true},
      {"ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789", true},
      {HexOf(n_minus_1.data(), 32), true},
      {std::string(64, '0'), false},
      {n_hex, false},
      {std::string(64, 'f'), false},
      {std::string(63, '1'), false},
      {std::string(65, '1'), false},
      {std::string(63, '1') + "g", false},
  };
  for (const Case& c : cases) {
    Bytes32 out{};
    EXPECT_EQ(_wiz_parse_privkey(c.text, out), c.ok) << c.text;
  }
  // The bytes are stored before the range test, so callers must wipe them.
  Bytes32 out{};
  ASSERT_FALSE(_wiz_parse_privkey(n_hex, out));
  // Refused input is still copied into out, so a caller must wipe the buffer itself.
  EXPECT_EQ(HexOf(out.data(), 32), n_hex);
  ASSERT_TRUE(_wiz_parse_privkey(upper, out));
  EXPECT_EQ(out[31], 0xAB);
}

TEST(WizardTextTest, IsEncryptedTellsBlobsFromPlainText) {
  kit::ScratchDir dir("wiz");
  std::string plain_crlf =
      std::string(64, 'a') + "\r\n02" + std::string(64, 'b') + "\r\nMabcdefghijkmnop\r\n";
  std::string json = "{\n  \"privkey\": \"" + std::string(64, 'a') + "\"\n}\n";
  Bytes blob = wallet_crypto::EncryptWallet("x", "pw");
  WriteAll(dir / "empty", "");
  WriteAll(dir / "plain", plain_crlf);
  WriteAll(dir / "json", json);
  WriteAll(dir / "blob", std::string(blob.begin(), blob.end()));
  WriteAll(dir / "huge", std::string(cli::KEY_FILE_MAX_BYTES + 1, 'a'));
  EXPECT_FALSE(_wiz_is_encrypted(dir / "missing"));
  EXPECT_FALSE(_wiz_is_encrypted(dir / "empty"));
  EXPECT_FALSE(_wiz_is_encrypted(dir / "plain"));
  EXPECT_TRUE(_wiz_is_encrypted(dir / "json"));
  EXPECT_TRUE(_wiz_is_encrypted(dir / "blob"));
  // Too large to be a key file: treated as a damaged blob, never read whole.
  EXPECT_TRUE(_wiz_is_encrypted(dir / "huge"));
  // A directory is not treated as encrypted.
  EXPECT_FALSE(_wiz_is_encrypted(dir.path()));
}

TEST(WizardTextTest, MemberSearchIsFourPlainSearches) {
  struct Case {
    std::string text, value;
  } cases[] = {
      {"{\"privkey\": \"ab\"}", "ab"},
      {"\"privkey\":\"first\", \"privkey\":\"second\"", "first"},
      {"privkey: \"ab\"", ""},          // name not quoted
      {"\"privkey\" \"ab\"", ""},        // no colon
      {"\"privkey\": \"ab", ""},         // no closing quote
      {"\"privkey\": ", ""},             // no opening quote
      {"\"privkey\": \"a\\\"b\"", "a\\"},  // escapes are not decoded
      {"\"privkeys\": \"x\"", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::FindQuotedMember(c.text, "privkey"), c.value) << c.text;
}

TEST(WizardTextTest, KeyfilePathLosesOnePairOfEachQuote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\"a b\"", "a b"}, {"'x'", "x"}, {"\"'x'\"", "x"}, {"\"x", "\"x"},
      {"'\"x\"'", "\"x\""}, {"\"", "\""}, {"\"\"", ""}, {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::UnquoteKeyfilePath(c.in), c.out) << c.in;
}

TEST(WizardTextTest, MinerKeyTextRoundTripsAndToleratesMissingFinalLf) {
  Bytes32 key{};
  key[31] = 7;
  Bytes33 pub = DerivePublicKey(key);
  std::string addr = PubKeyToAddress(pub, false);
  std::string text = cli::BuildMinerKeyText(key, pub, addr);
  EXPECT_EQ(text, HexOf(key.data(), 32) + "\n" + HexOf(pub.data(), 33) + "\n" + addr + "\n");

  for (const std::string& t : {text, text.substr(0, text.size() - 1), text.substr(0, 65) + "junk\n" + addr + "\r"}) {
    RealKeyPair pair;
    pair.testnet = true;
    pair.script = {0x6a};
    ASSERT_TRUE(cli::ParseMinerKeyText(t, pair)) << t;
    EXPECT_EQ(pair.privkey, key);
    EXPECT_EQ(pair.pubkey, pub);  // derived, line 2 is not read
    EXPECT_EQ(pair.address, addr);
    EXPECT_TRUE(pair.testnet);
    // Parsing sets only the key, the pubkey and the address. testnet and script keep their prior
    // values.
    EXPECT_EQ(pair.script, Bytes{0x6a});
  }
  std::string n_hex = HexOf(FE_N_BYTES, 32);
  for (const std::string& bad : {std::string(), std::string(63, 'a') + "\n\n" + addr,
                                 std::string(63, 'a') + "g\n\n" + addr, n_hex + "\n\n" + addr,
                                 std::string(64, '0') + "\n\n" + addr}) {
    RealKeyPair pair;
    EXPECT_FALSE(cli::ParseMinerKeyText(bad, pair)) << bad;
    // Each refused text leaves privkey all zero.
    EXPECT_EQ(pair.privkey, Bytes32{});
  }
}

TEST(WizardTextTest, KeyfileJsonIsTheSevenLines) {
  Bytes32 key{};
  key[31] = 9;
  Bytes33 pub = DerivePublicKey(key);
  std::string addr = PubKeyToAddress(pub, false);
  std::string json = cli::BuildKeyfileJson(addr, key, pub);
  EXPECT_EQ(json, "{\n  \"version\": 1,\n  \"address\": \"" + addr + "\",\n  \"privkey\": \"" + HexOf(key.data(), 32) +
                      "\",\n  \"pubkey\": \"" + HexOf(pub.data(), 33) +
                      "\",\n  \"created\": \"miner-generated\"\n}\n");
  // 265 bytes for this key and its address.
  EXPECT_EQ(json.size(), 265u);
  EXPECT_EQ(cli::FindQuotedMember(json, "privkey"), HexOf(key.data(), 32));
  // The file name takes the first eight characters of the address.
  EXPECT_EQ(cli::KeyfilePath("/d", addr), "/d/murn-wallet-" + addr.substr(0, 8) + ".murn-keys");
}

TEST(WizardTextTest, CappedReadsRefuseOversizedAndEndlessFiles) {
  kit::ScratchDir dir("wiz");
  WriteAll(dir / "exact", std::string(cli::KEY_FILE_MAX_BYTES, 'a'));
  WriteAll(dir / "over", std::string(cli::KEY_FILE_MAX_BYTES + 1, 'a'));
  std::optional<std::string> exact = cli::ReadFileCapped(dir / "exact");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), cli::KEY_FILE_MAX_BYTES);
  EXPECT_FALSE(cli::ReadFileCapped(dir / "over"));
  // An endless source such as /dev/zero is refused at the cap rather than read forever.
  EXPECT_FALSE(cli::ReadFileCapped("/dev/zero"));
  EXPECT_FALSE(cli::ReadFileCapped(dir / "missing"));
  EXPECT_FALSE(cli::ReadFileCapped(dir.path()));
  WriteAll(dir / "empty", "");
  // An empty file yields a present, empty string, not a refusal.
  ASSERT_TRUE(cli::ReadFileCapped(dir / "empty"));
}

TEST(WizardKeyLoadTest, LoadsOnlyAnIntactBlobUnderItsPassphrase) {
  kit::ScratchDir dir("wiz");
  Bytes32 key{};
  key[0] = 0x11;
  key[31] = 0x22;
  std::string path = dir / "miner.key";
  ASSERT_TRUE(_wiz_save_key_encrypted(path, key, "correct horse"));
  std::string blob = ReadAll(path);
  // This blob is 227 bytes, and the file is created readable and writable by its owner only.
  EXPECT_EQ(blob.size(), 227u);
  EXPECT_EQ(test::FileMode(path), 0600u);

  RealKeyPair pair;
  ASSERT_TRUE(_wiz_load_key_encrypted(path, "correct horse", pair));
  EXPECT_EQ(pair.privkey, key);
  EXPECT_EQ(pair.address, PubKeyToAddress(DerivePublicKey(key), false));

  // A plaintext without its final LF, written by another tool, loads too.
  Bytes33 pub = DerivePublicKey(key);
  std::string text = cli::BuildMinerKeyText(key, pub, PubKeyToAddress(pub, false));
  // Dropping the final LF imitates a writer that omits it.
  text.pop_back();
  Bytes no_lf = wallet_crypto::EncryptWallet(text, "pw");
  WriteAll(dir / "nolf", std::string(no_lf.begin(), no_lf.end()));
  RealKeyPair pair2;
  EXPECT_TRUE(_wiz_load_key_encrypted(dir / "nolf", "pw", pair2));
  EXPECT_EQ(pair2.address, pair.address);

  // Wrong passphrase, truncation, garbage, a missing file, endless input, and
  // a blob whose text is not a key all fail without touching the pair.
  WriteAll(dir / "short", blob.substr(0, 100));
  // A 59-byte prefix of the blob must also be refused.
  WriteAll(dir / "tiny", blob.substr(0, 59));
  WriteAll(dir / "garbage", std::string(500, '\x9c'));
  Bytes not_key = wallet_crypto::EncryptWallet("hello\nworld\n", "pw");
  WriteAll(dir / "notkey", std::string(not_key.begin(), not_key.end()));
  const std::pair<std::string, std::string> bad[] = {
      {path, "wrong"}, {dir / "short", "correct horse"}, {dir / "tiny", "correct horse"},
      {dir / "garbage", "pw"}, {dir / "missing", "pw"}, {"/dev/zero", "pw"}, {dir / "notkey", "pw"}};
  for (const auto& [file, pass] : bad) {
    RealKeyPair p;
    EXPECT_FALSE(_wiz_load_key_encrypted(file, pass, p)) << file;
    // Every failing load leaves the pair's private key all zero.
    EXPECT_EQ(p.privkey, Bytes32{});
  }
}

}  // namespace
}  // namespace murn
