// RPC wallet files in the data directory and the node's mining identity
// written by setupwallet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/address.h"
#include "core/compat_file.h"
#include "core/key_text.h"
#include "core/wallet_crypto.h"
#include "kit/build_paths.h"
#include "payment_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using rpc_kit::TextField;

// Tests the RPC methods that write files in the server's data directory: encrypted wallets made by
// createwallet and read by openwallet and dumpprivkey, and the miner key and wallet.json written
// by setupwallet. The checks cover permission bits, the encrypted layout read by a separate Python
// decryptor, refusal to follow symbolic links, failed writes that leave no files behind,
// concurrent creations of one name, and when an existing miner key may be written again. Each test
// runs in the fixture's directory dir_.
constexpr char kPassword[] = "eight chars+";

// Permission bits of the path itself, links not followed, or 0 when it cannot be read.
uint32_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The plaintext an independent decryptor reads from `offset`, or "" when
// it refuses.
std::string IndependentDecrypt(const std::string& path, size_t offset, const std::string& password) {
  // The path, offset and password are pasted in single quotes, so the test values avoid quote
  // characters.
  const std::string cmd = std::string("python3 '") + kit::SourceDir() + "/tests/cli/independent_decrypt.py' '" + path +
                          "' " + std::to_string(offset) + " '" + password + "'";
  const std::string hex = CommandOutput(cmd).value_or("");
  const auto bytes = TryParseHex(hex);
  // Output that is missing or not hex gives "", the same as a refusal.
  return bytes ? std::string(bytes->begin(), bytes->end()) : "";
}

class WalletFileMethodsTest : public PaymentRpcFixture {
 protected:
  // Wallets sit in the wallets folder of the data directory.
  std::string Wallet(const std::string& name) { return dir_ / ("wallets/" + name); }
  std::string MinerKey() { return dir_ / "miner.key"; }
  static std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }
};

TEST_F(WalletFileMethodsTest, CreatedWalletOpensAndDumpsItsOwnKey) {
  // The name mixes a dot, an underscore and a hyphen, which are all accepted.
  const Outcome created = Invoke("createwallet", {"main.w_1-", kPassword});
  ASSERT_EQ(created.code, 0) << created.text;
  const std::string address = TextField(created.text, "address");
  EXPECT_EQ(created.text, R"({"address":")" + address +
                              R"(","wallet_file":"main.w_1-","encrypted":true,"warning":"Back up your wallet file and )"
                              R"(remember your password. There is no recovery if either is lost."})");
  const std::string path = Wallet("main.w_1-");
  // The folder is private to the owner, and the file readable and writable by the owner only.
  EXPECT_EQ(ModeOf(dir_ / "wallets"), 0700u);
  EXPECT_EQ(ModeOf(path), 0600u);

  const std::string file = ReadAll(path);
  EXPECT_EQ(file.substr(0, 12), "RAZUZARUVO1\n");
  // The independent check runs only where Python has the cryptography package; otherwise it is
  // skipped.
  if (std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0) {
    const std::string text = IndependentDecrypt(path, 12, kPassword);
    ASSERT_FALSE(text.empty());
    // After the 12-byte header come 60 more bytes, then ciphertext the same length as the
    // plaintext.
    EXPECT_EQ(file.size(), 12 + 60 + text.size());
    const std::vector<std::string_view> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0], "address=" + address);
    EXPECT_EQ(lines[1].substr(0, 8), "privkey=");
    // 64 hex digits for the 32-byte private key and, two lines down, 66 for the 33-byte public
    // key.
    EXPECT_EQ(lines[1].size(), 8u + 64u);
    EXPECT_EQ(lines[2].substr(0, 7), "pubkey=");
    EXPECT_EQ(lines[2].size(), 7u + 66u);
    EXPECT_EQ(text.back(), '\n');
    // The key's hex must not appear anywhere in the stored file.
    EXPECT_EQ(file.find(std::string(lines[1].substr(8))), std::string::npos) << "key in the clear";
  }

  const Outcome opened = Invoke("openwallet", {"main.w_1-", kPassword});
  ASSERT_EQ(opened.code, 0) << opened.text;
  const std::string pub = TextField(opened.text, "pubkey");
  EXPECT_EQ(opened.text, R"({"address":")" + address + R"(","pubkey":")" + pub + R"(","wallet_file":"main.w_1-"})");
  // The extra third parameter is ignored.
  const Outcome dumped = Invoke("dumpprivkey", {"main.w_1-", kPassword, "ignored"});
  ASSERT_EQ(dumped.code, 0) << dumped.text;
  const std::string priv = TextField(dumped.text, "privkey");
  EXPECT_EQ(dumped.text, R"({"address":")" + address + R"(","privkey":")" + priv + R"("})");
  Bytes32 key{};
  ASSERT_TRUE(ParsePrivateKeyHex(priv, key));
  // The dumped key must derive the public key openwallet reported and the wallet's address.
  EXPECT_EQ(BytesToHex(DerivePublicKey(key).data(), 33), pub);
  EXPECT_EQ(PubKeyToAddress(DerivePublicKey(key), false), address);
}

TEST_F(WalletFileMethodsTest, WalletFilesAreReadWithoutFollowingLinks) {
  ASSERT_EQ(Invoke("createwallet", {"real", kPassword}).code, 0);
  ASSERT_EQ(::symlink(Wallet("real").c_str(), Wallet("link").c_str()), 0);
  // The link points to a working wallet, yet opening through it fails as if no file were there.
  EXPECT_EQ(Invoke("openwallet", {"link", kPassword}), (Outcome{-32603, "Cannot open wallet file: link"}));
  // A link in a new wallet's place is not written through either.
  const std::string target = dir_ / "elsewhere";
  ASSERT_EQ(::symlink(target.c_str(), Wallet("dangling").c_str()), 0);
  // A dangling link counts as an existing wallet, so createwallet refuses rather than create its
  // target.
  EXPECT_EQ(Invoke("createwallet", {"dangling", kPassword}), (Outcome{-32602, "Wallet already exists: dangling"}));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(WalletFileMethodsTest, FilesThatCannotBeWrittenAreReportedAndNothingIsLeft) {
  // A regular file where the wallets folder or the data directory should be.
  const RealKeyPair k = kit::TestKey(87, false);
  // A regular file stands where the wallets folder should be, so no wallet can go under it.
  ASSERT_TRUE(compat::WriteFileAtomic(dir_ / "wallets", std::string("not a folder"), 0600));
  EXPECT_EQ(Invoke("createwallet", {"w", kPassword}), (Outcome{-32603, "Cannot write wallet file: w"}));
  // A data directory inside that file cannot be created either.
  rpc_.data_dir_ = dir_ / "wallets/inside";
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k)}), (Outcome{-32603, "Cannot write miner.key"}));
  EXPECT_EQ(ReadAll(dir_ / "wallets"), "not a folder");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  // Only that file is left in the directory: the failed writes left no temporaries.
  EXPECT_EQ(entries, 1u);
  // Without a data directory nothing is written anywhere.
  rpc_.data_dir_.clear();
  EXPECT_EQ(Invoke("createwallet", {"w", kPassword}), (Outcome{-32603, "Data directory not set"}));
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k)}), (Outcome{-32603, "Data directory not set"}));
}

TEST_F(WalletFileMethodsTest, OfConcurrentCreationsOfOneNameExactlyOneWins) {
  std::vector<Outcome> outcomes(8);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  for (size_t i = 0; i < outcomes.size(); ++i) {
    // The threads wait on the flag so that all eight calls start together.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      outcomes[i] = Invoke("createwallet", {"shared", kPassword});
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  size_t won = 0;
  std::string address;
  for (const Outcome& o : outcomes) {
    if (o.code == 0) {
      ++won;
      address = TextField(o.text, "address");
    } else {
      // Every loser gets the already-exists error, not a write error.
      EXPECT_EQ(o, (Outcome{-32602, "Wallet already exists: shared"}));
    }
  }
  EXPECT_EQ(won, 1u);
  // The file on disk is the winner's, since it opens to the winner's address.
  EXPECT_EQ(TextField(Invoke("openwallet", {"shared", kPassword}).text, "address"), address);
  // No temporary is left behind.
  size_t files = 0;
  // A single regular file shows no temporary from a losing thread was left.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "wallets")) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(WalletFileMethodsTest, SetupWritesTheMinerKeyStartUpReads) {
  const RealKeyPair k = kit::TestKey(85, false);
  std::string upper = KeyHex(k);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The private key is sent in uppercase and written in lowercase, as KeyHex gives it.
  EXPECT_EQ(Invoke("setupwallet", {k.address, upper, PubHex(k)}),
            (Outcome{0, R"({"success":true,"address":")" + k.address + R"("})"}));
  // Three lines: private key, public key, address, each ending in a newline.
  EXPECT_EQ(ReadAll(MinerKey()), KeyHex(k) + "\n" + PubHex(k) + "\n" + k.address + "\n");
  EXPECT_EQ(ModeOf(MinerKey()), 0600u);
  EXPECT_EQ(ReadAll(dir_ / "wallet.json"), R"({"address":")" + k.address + R"(","setup_complete":true})" "\n");
  EXPECT_EQ(ModeOf(dir_ / "wallet.json"), 0600u);
  RealKeyPair read;
  ASSERT_EQ(ParsePlainKeyText(ReadAll(MinerKey()), read), PlainKeyFault::None);
  EXPECT_EQ(read.privkey, k.privkey);

  // The same key again, now under a passphrase: the wizard's encrypted form.
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k), "miner pass"}).code, 0);
  const std::string blob = ReadAll(MinerKey());
  EXPECT_TRUE(LooksEncrypted(blob));
  RealKeyPair unlocked;
  ASSERT_TRUE(ParseMinerKeyText(wallet_crypto::DecryptWallet(Bytes(blob.begin(), blob.end()), "miner pass"), unlocked));
  EXPECT_EQ(unlocked.privkey, k.privkey);
  EXPECT_EQ(unlocked.address, k.address);

  // Another key, or the right key without the passphrase, leaves it as it is.
  const RealKeyPair other = kit::TestKey(86, false);
  const Outcome exists{-32602, "miner.key already exists; remove it first"};
  EXPECT_EQ(Invoke("setupwallet", {other.address, KeyHex(other), PubHex(other), "miner pass"}), exists);
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k)}), exists);
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k), "wrong pass"}), exists);
  // All three refusals left the encrypted file byte for byte as it was.
  EXPECT_EQ(ReadAll(MinerKey()), blob);
  // An empty passphrase opens nothing; the right one may write it again.
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k), ""}), exists);
  // The right passphrase unlocks the existing file, so the same key may be written again.
  EXPECT_EQ(Invoke("setupwallet", {k.address, KeyHex(k), PubHex(k), "miner pass"}).code, 0);
}

}  // namespace
}  // namespace murn::rpctest
