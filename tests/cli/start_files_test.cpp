// The files start-up reads and writes: rpc.token, the plain key files
// (miner.key, pool.key) and the miner-key step with scripted input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli/miner_key.h"
#include "cli/node_keys.h"
#include "cli/process_state.h"
#include "cli/rpc_token.h"
#include "cli/wizard.h"
#include "core/address.h"
#include "core/compat_random.h"
#include "core/hex.h"
#include "core/key_text.h"
#include "core/wallet_crypto.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

namespace fs = std::filesystem;
using test::FileMode;
using test::ReadAll;
using test::WriteAll;

// A fixed private key of 64 hex digits, used wherever a known key is needed.
const std::string KEY_HEX(64, '4');

// Accepts lower-case hex digits only. An empty string also passes.
bool IsLowerHex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The tests change the global passphrase, the shutdown flag and the random source. TearDown resets
// all three so that no test leaks them into the next.
class StartFilesTest : public testing::Test {
 protected:
  void TearDown() override {
    g_passphrase.clear();
    g_shutdown = false;
    compat::SetRandomSourceForTesting({});
  }
  struct TokenRun {
    std::optional<std::string> token;
    std::string out, err;
  };
  // Runs LoadOrCreateRpcToken on rpc.token in the scratch directory and captures both of its
  // output streams.
  TokenRun Token() {
    std::ostringstream out, err;
    TokenRun r;
    r.token = cli::LoadOrCreateRpcToken(token_path_, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
  }
  kit::ScratchDir dir_{"startfiles"};
  std::string token_path_ = dir_ / "rpc.token";
};

// A new token is 64 lower-case hex digits, written as one line with mode 0600 and printed nowhere.
// The second call returns the same token.
TEST_F(StartFilesTest, FreshTokenIsPlainOwnerOnlyAndSilent) {
  TokenRun r = Token();
  ASSERT_TRUE(r.token);
  EXPECT_EQ(r.token->size(), 64u);
  EXPECT_TRUE(IsLowerHex(*r.token));
  EXPECT_EQ(ReadAll(token_path_), *r.token + "\n");
  EXPECT_EQ(FileMode(token_path_), 0600u);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Read back unchanged on the next start.
  TokenRun again = Token();
  EXPECT_EQ(again.token, r.token);
}

// Tools authenticate by reading the file, so it is never left encrypted,
// even when this run knows a passphrase.
TEST_F(StartFilesTest, EncryptedTokenOfAnEarlierRunIsReplacedByAPlainOne) {
  // The blob was encrypted with the very passphrase this run holds, yet it is still discarded. A
  // new plain token replaces it, and the replacement is announced on the output stream.
  g_passphrase = "run pass";
  const Bytes blob = wallet_crypto::EncryptWallet(std::string(64, 'a'), "run pass");
  WriteAll(token_path_, std::string(blob.begin(), blob.end()));
  TokenRun r = Token();
  ASSERT_TRUE(r.token);
  EXPECT_EQ(r.token->size(), 64u);
  EXPECT_NE(*r.token, std::string(64, 'a'));
  EXPECT_TRUE(IsLowerHex(*r.token));
  EXPECT_EQ(ReadAll(token_path_), *r.token + "\n");
  EXPECT_EQ(FileMode(token_path_), 0600u);
  EXPECT_EQ(r.out, "  [INFO] rpc.token was encrypted by an earlier run; replaced by a new plain token\n");
  EXPECT_EQ(r.err, "");
  // The plain one is then kept, silently.
  TokenRun again = Token();
  EXPECT_EQ(again.token, r.token);
  EXPECT_EQ(again.out, "");
}

// 31 characters are too short and get a new 64-character token. A 32-character token ending in
// CRLF is returned without the CR, and the file is not rewritten. Only the first line counts: 31
// characters followed by blanks are replaced even though a 40-character line follows.
TEST_F(StartFilesTest, ShortTokensAreReplacedLongOnesKeptByteForByte) {
  WriteAll(token_path_, std::string(31, 'a') + "\n");
  TokenRun short_one = Token();
  EXPECT_EQ(short_one.token->size(), 64u);

  const std::string kept = std::string(32, 'b') + "\r\n";
  WriteAll(token_path_, kept);
  EXPECT_EQ(Token().token, std::string(32, 'b'));
  EXPECT_EQ(ReadAll(token_path_), kept);

  // Trailing blanks do not count towards the length.
  WriteAll(token_path_, std::string(31, 'c') + "   \n" + std::string(40, 'd') + "\n");
  EXPECT_EQ(Token().token->size(), 64u);
}

// None of these files yields a token, and each one is overwritten with a new 64-character token
// and a line end.
TEST_F(StartFilesTest, DamagedTokenFilesAreReplaced) {
  const std::string cases[] = {
      "",                                // empty
      std::string("\x00\x01\xff\n", 4),  // binary, too short for a blob
      std::string(60, '\x07'),           // a blob header without data
      std::string(200'000, 'x'),         // huge, no line end
  };
  for (const std::string& content : cases) {
    WriteAll(token_path_, content);
    TokenRun r = Token();
    ASSERT_TRUE(r.token);
    EXPECT_EQ(r.token->size(), 64u);
    EXPECT_EQ(ReadAll(token_path_), *r.token + "\n");
  }
}

// A random source that always fails gives no token, an error message, and no file.
TEST_F(StartFilesTest, TokenGeneratorAndWriteFailures) {
  compat::SetRandomSourceForTesting([](uint8_t*, size_t) { return false; });
  TokenRun r = Token();
  EXPECT_FALSE(r.token);
  EXPECT_EQ(r.err, "CSPRNG failure \u2014 cannot generate RPC token safely\n");
  EXPECT_FALSE(fs::exists(token_path_));
  compat::SetRandomSourceForTesting({});

  // A folder in the file's place cannot be replaced: reported, and the token
  // still serves this run.
  fs::create_directory(token_path_);
  TokenRun blocked = Token();
  ASSERT_TRUE(blocked.token);
  EXPECT_EQ(blocked.err, "\033[31m  [ERR] Could not write " + token_path_ + "\033[0m\n");
  EXPECT_TRUE(fs::is_directory(token_path_));
}

// Plain key files: private key, public key, address.
struct PlainKey {
  std::string priv = KEY_HEX;
  std::string pub;
  std::string address;
  PlainKey() {
    Bytes32 k = *TryParseHash(priv);
    Bytes33 p = DerivePublicKey(k);
    pub = BytesToHex(p.data(), p.size());
    address = PubKeyToAddress(p, false);
  }
  std::string Text(const std::string& eol = "\n") const { return priv + eol + pub + eol + address + eol; }
};

// CRLF line ends, a missing final newline and an upper-case public key are all accepted. A missing
// line, a 63- or 65-digit private key, the zero key, a shortened public key and non-hex digits are
// Malformed. A public key or address that does not follow from the private key is a Mismatch, and
// so is a third line that is not an address at all.
TEST(PlainKeyText, EverythingFollowsFromTheFirstLine) {
  PlainKey k;
  // The other public key and address come from a second fixed key made of '5' digits.
  const std::string other_pub = BytesToHex(DerivePublicKey(*TryParseHash(std::string(64, '5'))).data(), 33);
  const std::string other_addr = PubKeyToAddress(DerivePublicKey(*TryParseHash(std::string(64, '5'))), false);
  std::string upper_pub = k.pub;
  for (char& c : upper_pub) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  using F = cli::PlainKeyFault;
  const std::pair<std::string, F> cases[] = {
      {k.Text(), F::None},
      {k.Text("\r\n"), F::None},
      {k.priv + "\n" + k.pub + "\n" + k.address, F::None},  // no final line end
      {k.priv + "\n" + upper_pub + "\n" + k.address + "\n", F::None},
      {"", F::Malformed},
      {k.priv + "\n" + k.pub + "\n", F::Malformed},
      {k.priv.substr(1) + "\n" + k.pub + "\n" + k.address + "\n", F::Malformed},
      {k.priv + "0\n" + k.pub + "\n" + k.address + "\n", F::Malformed},
      {std::string(64, '0') + "\n" + k.pub + "\n" + k.address + "\n", F::Malformed},
      {k.priv + "\n" + k.pub.substr(2) + "\n" + k.address + "\n", F::Malformed},
      {k.priv + "\n" + k.pub.substr(0, 64) + "zz\n" + k.address + "\n", F::Malformed},
      {k.priv + "\n" + other_pub + "\n" + k.address + "\n", F::Mismatch},
      {k.priv + "\n" + k.pub + "\n" + other_addr + "\n", F::Mismatch},
      {k.priv + "\n" + k.pub + "\nnot an address\n", F::Mismatch},
      {std::string("\x00\xff\x10", 3), F::Malformed},
  };
  // On any fault, the output's address must keep its sentinel, so a failed parse writes nothing. A
  // successful parse leaves the script empty.
  for (const auto& [text, fault] : cases) {
    RealKeyPair out;
    out.address = "untouched";
    EXPECT_EQ(cli::ParsePlainKeyText(text, out), fault) << text;
    if (fault == F::None) {
      EXPECT_EQ(BytesToHex(out.privkey.data(), 32), k.priv);
      EXPECT_EQ(BytesToHex(out.pubkey.data(), 33), k.pub);
      EXPECT_EQ(out.address, k.address);
      EXPECT_TRUE(out.script.empty());
    } else {
      EXPECT_EQ(out.address, "untouched");
    }
  }
}

// A missing file is Absent and a valid one is Loaded. An empty file, a file with two lines, and a
// 100,000-character line are each Refused.
TEST(PoolKey, LoadedAbsentOrRefused) {
  kit::ScratchDir dir("poolkey");
  const std::string path = dir / "pool.key";
  RealKeyPair out;
  EXPECT_EQ(cli::LoadPoolKey(path, out), cli::PoolKeyLoad::Absent);
  PlainKey k;
  WriteAll(path, k.Text());
  EXPECT_EQ(cli::LoadPoolKey(path, out), cli::PoolKeyLoad::Loaded);
  EXPECT_EQ(out.address, k.address);
  for (const std::string& bad : {std::string(), k.priv + "\n" + k.pub + "\n", std::string(100'000, 'a')}) {
    WriteAll(path, bad);
    EXPECT_EQ(cli::LoadPoolKey(path, out), cli::PoolKeyLoad::Refused);
  }
}

class MinerKeyTest : public StartFilesTest {
 protected:
  struct Run {
    cli::MinerKeyResult result;
    RealKeyPair key;
    std::string out, err;
  };
  // Runs SetUpMinerKey on miner.key, with the scripted lines as console input, the testnet flag
  // and an optional --miner address. It captures the result, the key and both streams.
  Run Setup(const std::string& script, const std::string& miner = "", bool testnet = false) {
    test::ScriptedConsole c(script);
    Run r;
    r.result = cli::SetUpMinerKey({path_, testnet, miner}, c.io, r.key);
    r.out = c.out.str();
    r.err = c.err.str();
    return r;
  }
  std::string path_ = dir_ / "miner.key";
};

// A wrong passphrase fails with the corrupted-file message. After the right passphrase, the key is
// unlocked, and the passphrase is kept in g_passphrase.
TEST_F(MinerKeyTest, EncryptedKeyUnlocksWithThePassphrase) {
  ASSERT_TRUE(_wiz_save_key_encrypted(path_, *TryParseHash(KEY_HEX), "right pass"));
  PlainKey k;

  Run wrong = Setup("wrong pass\n");
  EXPECT_EQ(wrong.result, cli::MinerKeyResult::Failed);
  EXPECT_EQ(wrong.err, "\033[31m  Wrong passphrase or corrupted miner.key.\n\033[0m");

  g_passphrase.clear();
  Run ok = Setup("right pass\n");
  ASSERT_EQ(ok.result, cli::MinerKeyResult::Ready);
  EXPECT_NE(ok.out.find("  Miner key:  \033[38;5;220m" + k.address + "\033[0m  (encrypted, unlocked)\n"),
            std::string::npos);
  EXPECT_EQ(g_passphrase, "right pass");
  EXPECT_EQ(BytesToHex(ok.key.privkey.data(), 32), KEY_HEX);

  // A passphrase known from the wizard is used without asking; a stop at the
  // prompt ends quietly.
  Run known = Setup("");
  EXPECT_EQ(known.result, cli::MinerKeyResult::Ready);
  EXPECT_EQ(known.out.find("Enter passphrase"), std::string::npos);
  g_passphrase.clear();
  g_shutdown = true;
  EXPECT_EQ(Setup("right pass\n").result, cli::MinerKeyResult::Stopped);
}

// "n" and end of input both decline encryption and leave the file as it was. " Y " with blanks
// counts as yes. The passphrase is typed twice, and the result is saved with mode 0600 and can be
// unlocked with it.
TEST_F(MinerKeyTest, PlainKeyIsOfferedEncryption) {
  PlainKey k;
  WriteAll(path_, k.Text());
  Run keep = Setup("n\n");
  ASSERT_EQ(keep.result, cli::MinerKeyResult::Ready);
  EXPECT_NE(keep.out.find("  (loaded, plaintext)\n  Your miner.key is stored in plaintext. Encrypt it now? [y/n]: "),
            std::string::npos);
  EXPECT_EQ(ReadAll(path_), k.Text());
  EXPECT_EQ(Setup("").result, cli::MinerKeyResult::Ready);  // end of input declines
  EXPECT_EQ(ReadAll(path_), k.Text());

  Run enc = Setup(" Y \nnew pass\nnew pass\n");
  ASSERT_EQ(enc.result, cli::MinerKeyResult::Ready);
  EXPECT_NE(enc.out.find("\033[32m  Encrypted and saved.\n\033[0m"), std::string::npos);
  EXPECT_EQ(ReadAll(path_).size(), 227u);
  EXPECT_EQ(FileMode(path_), 0600u);
  EXPECT_EQ(g_passphrase, "new pass");
  RealKeyPair back;
  ASSERT_TRUE(_wiz_load_key_encrypted(path_, "new pass", back));
  EXPECT_EQ(back.address, k.address);
}

// A malformed key and an empty file both get the wrong-passphrase message, and a mismatch gets its
// own message. The file is never altered.
TEST_F(MinerKeyTest, PlainKeyFaultsEndWithStatusOne) {
  PlainKey k;
  const std::string other_pub = BytesToHex(DerivePublicKey(*TryParseHash(std::string(64, '5'))).data(), 33);
  const std::pair<std::string, std::string> cases[] = {
      {k.priv.substr(1) + "\n" + k.pub + "\n" + k.address + "\n", "  Wrong passphrase or corrupted miner.key.\n"},
      {"", "  Wrong passphrase or corrupted miner.key.\n"},
      {k.priv + "\n" + other_pub + "\n" + k.address + "\n", "  miner.key does not match its private key.\n"},
  };
  for (const auto& [text, message] : cases) {
    WriteAll(path_, text);
    Run r = Setup("n\n");
    EXPECT_EQ(r.result, cli::MinerKeyResult::Failed);
    EXPECT_EQ(r.err, "\033[31m" + message + "\033[0m");
    EXPECT_EQ(ReadAll(path_), text);
  }
}

// Files that cannot be key files fail with the corrupted message and are left byte for byte as
// they were.
TEST_F(MinerKeyTest, DamagedKeyFilesAreRefusedNotRead) {
  const std::string cases[] = {
      std::string("\x00\x01\xff", 3),  // binary, shorter than a blob header
      std::string(60, '\x07'),          // a header and no data
      std::string(200'000, '\x01'),     // far too large for a key file
  };
  for (const std::string& content : cases) {
    WriteAll(path_, content);
    g_passphrase.clear();
    Run r = Setup("some pass\n");
    EXPECT_EQ(r.result, cli::MinerKeyResult::Failed);
    EXPECT_EQ(r.err, "\033[31m  Wrong passphrase or corrupted miner.key.\n\033[0m");
    EXPECT_EQ(ReadAll(path_), content);
  }
}

// A key made for mining is on disk before it can be paid: encrypted under a
// known or typed passphrase, else plain; a key that cannot be written stops
// start-up.
TEST_F(MinerKeyTest, NewKeyIsAlwaysWrittenBeforeUse) {
  // A new test-network key is saved plain when no passphrase is known. Its address starts with the
  // same character as a test-network address. The file has mode 0600 and parses back to the same
  // private key.
  Run plain = Setup("", "", true);
  ASSERT_EQ(plain.result, cli::MinerKeyResult::Ready);
  EXPECT_NE(plain.out.find("  (new, plaintext)\n\033[90m  Saved to:   " + path_ + "\033[0m\n"), std::string::npos);
  EXPECT_EQ(plain.key.address[0], PubKeyToAddress(plain.key.pubkey, true)[0]);
  EXPECT_EQ(FileMode(path_), 0600u);
  RealKeyPair read_back;
  ASSERT_EQ(cli::ParsePlainKeyText(ReadAll(path_), read_back), cli::PlainKeyFault::None);
  EXPECT_EQ(read_back.privkey, plain.key.privkey);
  fs::remove(path_);

  // A passphrase set earlier, as by the wizard, makes the new key be saved encrypted under it.
  g_passphrase = "from wizard";
  Run saved = Setup("");
  ASSERT_EQ(saved.result, cli::MinerKeyResult::Ready);
  EXPECT_NE(saved.out.find("  (new, encrypted)\n\033[90m  Saved to:   " + path_ + "\033[0m\n"), std::string::npos);
  RealKeyPair back;
  ASSERT_TRUE(_wiz_load_key_encrypted(path_, "from wizard", back));
  EXPECT_EQ(back.privkey, saved.key.privkey);
  fs::remove(path_);

  // Because the parent directory does not exist, saving fails, start-up fails, and no key line is
  // printed.
  g_passphrase.clear();
  const std::string unwritable = dir_ / "gone/miner.key";
  test::ScriptedConsole c("");
  RealKeyPair key;
  EXPECT_EQ(cli::SetUpMinerKey({unwritable, false, ""}, c.io, key), cli::MinerKeyResult::Failed);
  EXPECT_EQ(c.err.str(), "\033[31m  [ERR] Could not write " + unwritable + "\033[0m\n");
  EXPECT_EQ(c.out.str().find("Miner key:"), std::string::npos);
}

// An override that does not decode fails before any key is made or read.
TEST_F(MinerKeyTest, MinerOverrideMustDecode) {
  // The bad address fails before anything else: an error, nothing on the output, and no miner.key
  // created.
  Run bad = Setup("", "not-an-address");
  EXPECT_EQ(bad.result, cli::MinerKeyResult::Failed);
  EXPECT_EQ(bad.err, "\033[31m  [ERR] Invalid --miner address: not-an-address\033[0m\n");
  EXPECT_EQ(bad.out, "");
  EXPECT_FALSE(fs::exists(path_));

  // With a valid override, the payout address and script come from the override, while the private
  // key stays the one in miner.key. No encryption offer is made.
  PlainKey k;
  WriteAll(path_, k.Text());
  const std::string other = PubKeyToAddress(DerivePublicKey(*TryParseHash(std::string(64, '5'))), false);
  Run good = Setup("n\n", other);
  EXPECT_NE(good.out.find("  Mining to:  \033[38;5;220m" + other + "\033[0m  (--miner override)\n"),
            std::string::npos);
  EXPECT_EQ(good.key.address, other);
  EXPECT_EQ(good.key.GetP2PKHScript(), AddressToScript(other));
  EXPECT_EQ(BytesToHex(good.key.privkey.data(), 32), KEY_HEX);
  EXPECT_EQ(good.out.find("Encrypt it now?"), std::string::npos) << good.out;
}

// With --miner the node's own key only signs: a new one is saved plain
// without a passphrase question, whatever the input holds, and a plain one
// is not offered encryption.
TEST_F(MinerKeyTest, MinerOverrideAsksNothing) {
  // Each input, including one that answers yes with a passphrase, gives a plain saved key and the
  // same two exact lines. A second run loads that key as plaintext. The file is never encrypted,
  // and g_passphrase stays empty.
  const std::string payout = PubKeyToAddress(DerivePublicKey(*TryParseHash(std::string(64, '5'))), false);
  for (const std::string input : {"", "\n", "y\nsome pass\nsome pass\n"}) {
    fs::remove(path_);
    Run fresh = Setup(input, payout);
    ASSERT_EQ(fresh.result, cli::MinerKeyResult::Ready) << fresh.err;
    RealKeyPair saved;
    ASSERT_EQ(cli::ParsePlainKeyText(ReadAll(path_), saved), cli::PlainKeyFault::None);
    EXPECT_EQ(FileMode(path_), 0600u);
    EXPECT_EQ(fresh.out, "  Signing key: \033[38;5;220m" + saved.address +
                             "\033[0m  (saved, plaintext; the rewards go to --miner)\n"
                             "  Mining to:  \033[38;5;220m" + payout + "\033[0m  (--miner override)\n");
    EXPECT_EQ(fresh.err, "");

    Run again = Setup(input, payout);
    ASSERT_EQ(again.result, cli::MinerKeyResult::Ready);
    EXPECT_EQ(again.out, "  Miner key:  \033[38;5;220m" + saved.address +
                             "\033[0m  (loaded, plaintext)\n"
                             "  Mining to:  \033[38;5;220m" + payout + "\033[0m  (--miner override)\n");
    EXPECT_EQ(again.key.privkey, saved.privkey);
    EXPECT_FALSE(LooksEncrypted(ReadAll(path_)));
  }
  EXPECT_TRUE(g_passphrase.empty());
}

}  // namespace
}  // namespace murn
