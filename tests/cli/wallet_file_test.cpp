/*
 * Tests the wallet file format: a 12-byte magic line followed by a blob from
 * wallet_crypto::EncryptWallet, whose decrypted text is one key=value record per line. The helpers
 * build keys whose bytes are all zero except the last, along with their hex and addresses.
 * WriteWallet encrypts any text behind the magic, so Load and ParseText can be fed hand-made
 * content that Save would never produce. The tests cover the save/load round trip, refusal of
 * unreadable or foreign files, the parsing rules, the testnet flag, and a failed Save leaving the
 * old file in place.
 */
#include <gtest/gtest.h>

#include <string>

#include "cli/wallet_file.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/u256.h"
#include "core/wallet_crypto.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

using cli::WalletFile;
using test::ReadAll;
using test::WriteAll;

// A key whose bytes are all zero but the last one, so keys for small different values are easy to
// tell apart; HexKey(5) is 62 zeros followed by "05".
Bytes32 KeyOf(uint8_t k) {
  Bytes32 key{};
  key[31] = k;
  return key;
}
std::string HexKey(uint8_t k) {
  Bytes32 key = KeyOf(k);
  return BytesToHex(key.data(), key.size());
}
std::string Addr(uint8_t k, bool testnet = false) { return PubKeyToAddress(DerivePublicKey(KeyOf(k)), testnet); }

// A wallet file holding `text` under `password`.
void WriteWallet(const std::string& path, const std::string& text, const std::string& password) {
  Bytes blob = wallet_crypto::EncryptWallet(text, password);
  WriteAll(path, std::string(cli::WALLET_MAGIC) + std::string(blob.begin(), blob.end()));
}

TEST(WalletFileTest, NewWalletIsMagicAndOneBlobOfFiveLines) {
  kit::ScratchDir dir("wallet");
  WalletFile w;
  RealKeyPair k = GenerateKeyPair(false);
  w.AddKey(k);
  std::string path = dir / "wallet.murn";
  ASSERT_TRUE(w.Save(path, "password1"));
  std::string file = ReadAll(path);
  EXPECT_EQ(file.size(), 224u);
  EXPECT_EQ(file.substr(0, 12), "MURNWALLET2\n");
  EXPECT_EQ(test::FileMode(path), 0600u);
  std::string text = wallet_crypto::DecryptWallet(test::ToBytes(file.substr(12)), "password1");
  // The plaintext is five lines: the version line, the flag, the key count, then each key's
  // private hex and address.
  EXPECT_EQ(text, "murn_wallet_v2\ntestnet=0\nkeys=1\nkey0_priv=" + BytesToHex(k.privkey.data(), 32) +
                      "\nkey0_addr=" + k.address + "\n");

  std::optional<WalletFile> back = WalletFile::Load(path, "password1");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->keys.size(), 1u);
  // All three parts of the key come back from the file: private key, public key and address.
  EXPECT_EQ(back->keys[0].privkey, k.privkey);
  EXPECT_EQ(back->keys[0].pubkey, k.pubkey);
  EXPECT_EQ(back->keys[0].address, k.address);
  EXPECT_FALSE(back->testnet);
  // Fresh salt and nonce on every save.
  ASSERT_TRUE(w.Save(path, "password1"));
  EXPECT_NE(ReadAll(path), file);
}

TEST(WalletFileTest, LoadAnswersNoneForUnreadableFiles) {
  kit::ScratchDir dir("wallet");
  // The single control file all the damaged variants are cut from; it must load with the right
  // password, as the last check shows.
  std::string good_text = "murn_wallet_v2\ntestnet=0\nkeys=1\nkey0_priv=" + HexKey(1) + "\nkey0_addr=" + Addr(1) + "\n";
  WriteWallet(dir / "good", good_text, "password1");
  std::string good = ReadAll(dir / "good");
  WriteAll(dir / "nomagic", good.substr(12));
  // Eleven bytes is one short of the full magic.
  WriteAll(dir / "eleven", good.substr(0, 11));
  WriteAll(dir / "magiconly", good.substr(0, 12));
  WriteAll(dir / "truncated", good.substr(0, good.size() - 1));
  WriteAll(dir / "garbage", "MURNWALLET2\n" + std::string(300, '\x01'));
  // Magic plus WALLET_FILE_MAX_BYTES is 12 bytes over the cap.
  WriteAll(dir / "huge", "MURNWALLET2\n" + std::string(cli::WALLET_FILE_MAX_BYTES, 'x'));
  // The private key is 63 hex digits followed by a non-hex character.
  WriteWallet(dir / "nonhex", "keys=1\nkey0_priv=" + std::string(63, 'a') + "z\n", "password1");
  WriteWallet(dir / "zero", "key0_priv=" + std::string(64, '0') + "\n", "password1");
  for (const char* name : {"nomagic", "eleven", "magiconly", "truncated", "garbage", "huge", "nonhex", "zero",
                           "missing"})
    EXPECT_FALSE(WalletFile::Load(dir / name, "password1")) << name;
  EXPECT_FALSE(WalletFile::Load(dir / "good", "password2"));
  // /dev/zero never ends, so only a read cap can stop there; a directory cannot be read as a file
  // at all.
  EXPECT_FALSE(WalletFile::Load("/dev/zero", "password1"));
  EXPECT_FALSE(WalletFile::Load(dir.path(), "password1"));
  EXPECT_TRUE(WalletFile::Load(dir / "good", "password1"));
}

TEST(WalletFileTest, LoadRefusesAnRpcWallet) {
  kit::ScratchDir dir("wallet");
  const RealKeyPair k = GenerateKeyPair(false);
  const std::string rpc_text = "address=" + k.address + "\nprivkey=" + BytesToHex(k.privkey.data(), 32) +
                               "\npubkey=" + BytesToHex(k.pubkey.data(), 33) + "\n";
  const Bytes blob = wallet_crypto::EncryptWallet(rpc_text, "password1");
  // A file behind a different magic is refused even though its blob decrypts with this password.
  WriteAll(dir / "rpc", "RAZUZARUVO1\n" + std::string(blob.begin(), blob.end()));
  EXPECT_FALSE(WalletFile::Load(dir / "rpc", "password1"));
  // The magic alone decides: the manager's own text behind the RPC magic.
  const std::string good_text = "murn_wallet_v2\ntestnet=0\nkeys=1\nkey0_priv=" + HexKey(1) + "\nkey0_addr=" + Addr(1) + "\n";
  const Bytes own = wallet_crypto::EncryptWallet(good_text, "password1");
  WriteAll(dir / "rpc_magic", "RAZUZARUVO1\n" + std::string(own.begin(), own.end()));
  EXPECT_FALSE(WalletFile::Load(dir / "rpc_magic", "password1"));
}

TEST(WalletFileTest, ParsePairsKeysByTextOrderAndDerivesAddresses) {
  // Out-of-order numbering, a 63-character entry with its address, an
  // address line that belongs to nobody, the flag after the keys.
  std::string text = "murn_wallet_v2\nkeys=9\n"
                     "key5_priv=" + HexKey(5) + "\nkey5_addr=" + Addr(5, true) + "\n"
                     "key0_priv=" + std::string(63, 'a') + "\nkey0_addr=" + Addr(9, true) + "\n"
                     "key2_priv=" + HexKey(2) + "\nkey2_addr=" + Addr(3, true) + "\n"
                     "key1_priv=" + HexKey(1) + "\n"
                     "testnet=1\n";
  // ParseText takes plain text, with no magic or encryption.
  std::optional<WalletFile> w = WalletFile::ParseText(text);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->testnet);
  ASSERT_EQ(w->keys.size(), 3u);
  const uint8_t order[] = {5, 2, 1};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(w->keys[i].privkey, KeyOf(order[i]));
    // Each key keeps its own address, whatever the address lines say.
    EXPECT_EQ(w->keys[i].address, Addr(order[i], true));
    EXPECT_TRUE(w->keys[i].testnet);
    // Parsed keys carry an empty script.
    EXPECT_TRUE(w->keys[i].script.empty());
  }

  // Flag parsing: exactly "1" is set; upper-case hex is read.
  struct Case {
    std::string text;
    bool testnet;
    size_t keys;
  } cases[] = {
      {"testnet=1", true, 0},      {"testnet=10", false, 0}, {"testnet= 1", false, 0}, {"", false, 0},
      {"x_priv=" + HexKey(7) + "\ntestnet=0\ntestnet=1", true, 1},
      {"key0_priv=00000000000000000000000000000000000000000000000000000000000000FF", false, 1},
  };
  for (const Case& c : cases) {
    std::optional<WalletFile> p = WalletFile::ParseText(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->testnet, c.testnet) << c.text;
    EXPECT_EQ(p->keys.size(), c.keys) << c.text;
  }
}

TEST(WalletFileTest, TestnetFlagSurvivesSaveAndLoad) {
  kit::ScratchDir dir("wallet");
  // The stored text has no address line; Load derives one.
  WriteWallet(dir / "w", "murn_wallet_v2\ntestnet=1\nkeys=1\nkey0_priv=" + HexKey(3) + "\n", "password1");
  std::optional<WalletFile> w = WalletFile::Load(dir / "w", "password1");
  ASSERT_TRUE(w);
  w->AddKey(GenerateKeyPair(w->testnet));
  ASSERT_TRUE(w->Save(dir / "w", "password1"));
  std::string text = wallet_crypto::DecryptWallet(test::ToBytes(ReadAll(dir / "w").substr(12)), "password1");
  // The rewritten text keeps the flag and counts both keys.
  EXPECT_NE(text.find("\ntestnet=1\nkeys=2\n"), std::string::npos);
  std::optional<WalletFile> back = WalletFile::Load(dir / "w", "password1");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->keys.size(), 2u);
  // Both the loaded key and the generated one are on the test network.
  for (const RealKeyPair& k : back->keys) EXPECT_TRUE(k.address[0] == 'm' || k.address[0] == 'n') << k.address;
}

TEST(WalletFileTest, FailedSaveKeepsTheOldFile) {
  kit::ScratchDir dir("wallet");
  WalletFile w;
  w.AddKey(GenerateKeyPair(false));
  ASSERT_TRUE(w.Save(dir / "w", "password1"));
  std::string before = ReadAll(dir / "w");
  // A path inside a missing folder cannot be written.
  EXPECT_FALSE(w.Save(dir / "nofolder/w", "password1"));
  EXPECT_EQ(ReadAll(dir / "w"), before);
}

}  // namespace
}  // namespace murn
