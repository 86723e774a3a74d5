// The wizard driven through scripted input, with real files in a scratch
// data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

#include "cli/key_file.h"
#include "cli/process_state.h"
#include "cli/wizard.h"
#include "core/address.h"
#include "core/compat_random.h"
#include "core/hex.h"
#include "core/wallet_crypto.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

// KEY_HEX is a valid key written as 64 hex digits of '4'.
const std::string KEY_HEX(64, '4');  // a valid key, 0x4444...44
// Upper-case hex checks that pasted and imported keys are read case-insensitively.
const std::string KEY_HEX_UPPER = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

// Dereferences without checking, so use it only on valid 64-digit hex.
Bytes32 KeyFromHex(const std::string& hex) { return *TryParseHash(hex); }
std::string AddressOf(const std::string& hex) { return PubKeyToAddress(DerivePublicKey(KeyFromHex(hex)), false); }

// g_passphrase and g_shutdown are process-wide and read and written by the wizard. They are
// cleared before and after each test so no value leaks between tests; TearDown also restores the
// default random source.
class WizardFlowTest : public testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override {
    Reset();
    compat::SetRandomSourceForTesting({});
  }
  static void Reset() {
    g_passphrase.clear();
    g_shutdown = false;
  }

  struct Result {
    int rc;
    std::string out, err;
  };
  // One wizard run over scripted input; it answers the return code and both streams.
  Result Run(const std::string& script) {
    test::ScriptedConsole c(script);
    int rc = run_mining_wizard(datadir_, c.io);
    return {rc, c.out.str(), c.err.str()};
  }
  std::string Key() const { return datadir_ + "/miner.key"; }
  // The private key in miner.key under `pass`, as hex; empty when it does
  // not load.
  std::string SavedKeyHex(const std::string& pass) const {
    RealKeyPair pair;
    if (!_wiz_load_key_encrypted(Key(), pass, pair)) return {};
    return BytesToHex(pair.privkey.data(), 32);
  }
  void SaveKey(const std::string& hex, const std::string& pass) {
    // The wizard creates the data directory itself; a key saved before any run needs it made
    // first.
    fs::create_directories(datadir_);
    ASSERT_TRUE(_wiz_save_key_encrypted(Key(), KeyFromHex(hex), pass));
  }
  std::string WriteKeyfile(const std::string& name, const std::string& content) {
    std::string path = dir_ / name;
    WriteAll(path, content);
    return path;
  }

  kit::ScratchDir dir_{"wizard"};
  // Two levels below the scratch folder, so the wizard must create both; the first test checks
  // both end up 0700.
  std::string datadir_ = dir_ / "data/node";
};

const char* const INVALID = "\n  Invalid choice.\n\n";
const char* const CANCELLED = "\n  Cancelled.\n\n";
const char* const REPLACE_Q = "  miner.key already exists and will be replaced. Continue? [y/n]: ";

TEST_F(WizardFlowTest, EndOfInputAtEveryPromptThatEndsTheWizard) {
  struct Case {
    const char* script;
  } cases[] = {{""}, {"2\n"}, {"3\n"}};
  for (const Case& c : cases) {
    Result r = Run(c.script);
    EXPECT_EQ(r.rc, 1) << c.script;
    EXPECT_EQ(r.err, "") << c.script;
    EXPECT_FALSE(fs::exists(Key())) << c.script;
  }
  // The new passphrase of [4] is not read directly: no passphrase set, start
  // over, and the wizard ends at the next choice.
  for (const char* script : {"4\ny\n", "4\ny\nsecret\n"}) {
    Result r = Run(script);
    EXPECT_EQ(r.rc, 1) << script;
    EXPECT_EQ(r.err, "\n  Passphrase required.\n\n") << script;
  }
  // The banner, the menu, and the data directory made owner-only.
  Result r = Run("");
  EXPECT_NE(r.out.find("    [1] Resume previous session  (no saved session found)\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("  Choice [1-4]: "));
  EXPECT_EQ(test::FileMode(datadir_), 0700u);
  EXPECT_EQ(test::FileMode(dir_ / "data"), 0700u);
}

TEST_F(WizardFlowTest, ChoicesAreTrimmedAndComparedExactly) {
  // "5", "01", "", "1 1" are invalid. " \t1\r" is trimmed to 1, which finds no session. That makes
  // six menus: the first, four after invalid lines, and one after the failed resume; input then
  // ends.
  Result r = Run("5\n01\n\n1 1\n \t1\r\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(test::Count(r.err, INVALID), 4u);
  // The fifth line chose 1 and found nothing to resume.
  EXPECT_TRUE(r.err.ends_with("\n  No previous session found. Pick [2], [3], or [4].\n\n"));
  EXPECT_EQ(test::Count(r.out, "  Choice [1-4]: "), 6u);
}

TEST_F(WizardFlowTest, ResumeEncryptedKey) {
  SaveKey(KEY_HEX, "pass phrase");
  // Wrong passphrase: reported, start over; then the right one.
  Result r = Run("1\nnope\n1\n  pass phrase \t\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(test::Count(r.out, "    [1] Resume previous session  ((encrypted))\n"), 2u);
  EXPECT_EQ(r.err, "\n  Wrong passphrase or corrupted key file.\n\n");
  // The typed text is replaced by "(hidden)" in the transcript.
  EXPECT_EQ(test::Count(r.out, "  Enter passphrase: (hidden)\n"), 2u);
  EXPECT_TRUE(r.out.ends_with("\n  Unlocked miner address: " + AddressOf(KEY_HEX) + "\n\n"));
  // A successful unlock leaves the passphrase in g_passphrase for the rest of the process.
  EXPECT_EQ(g_passphrase, "pass phrase");
}

TEST_F(WizardFlowTest, ResumeDamagedKeyReadsAsWrongPassphrase) {
  SaveKey(KEY_HEX, "pass phrase");
  std::string blob = ReadAll(Key());
  // Truncated to 100 bytes, truncated to 20 bytes, and one byte over the key file cap.
  for (const std::string& damaged :
       {blob.substr(0, 100), blob.substr(0, 20), std::string(cli::KEY_FILE_MAX_BYTES + 1, 'a')}) {
    WriteAll(Key(), damaged);
    Result r = Run("1\npass phrase\n");
    EXPECT_EQ(r.rc, 1);
    // The menu still calls the damaged file encrypted; the failure shows only when unlocking.
    EXPECT_NE(r.out.find("((encrypted))"), std::string::npos);
    EXPECT_EQ(r.err, "\n  Wrong passphrase or corrupted key file.\n\n");
  }
}

TEST_F(WizardFlowTest, ResumeEncryptedEndsOnEmptyPassphraseOrStop) {
  SaveKey(KEY_HEX, "pass phrase");
  // An empty line, end of input, and blanks only all end the run silently with 1.
  for (const char* script : {"1\n\n", "1\n", "1\n \t\n"}) {
    Result r = Run(script);
    EXPECT_EQ(r.rc, 1) << script;
    EXPECT_EQ(r.err, "") << script;
  }
  // With the stop flag set, even the right passphrase ends the run with 1, and no passphrase is
  // kept.
  g_shutdown = true;
  for (const char* script : {"1\npass phrase\n", "1\nwrong\n"}) {
    Result r = Run(script);
    EXPECT_EQ(r.rc, 1) << script;
    EXPECT_EQ(r.err, "") << script;
  }
  EXPECT_EQ(g_passphrase, "");
}

TEST_F(WizardFlowTest, ResumePlainKeyOnlyForMainNetworkAddresses) {
  fs::create_directories(datadir_);
  std::string addr = AddressOf(KEY_HEX);
  g_passphrase = "kept";
  // Plain text in three lines, with CR LF line ends: the key, a second line, and the main-network
  // address of that key.
  WriteAll(Key(), KEY_HEX + "\r\n02" + std::string(64, 'a') + "\r\n" + addr + "\r\n");
  Result r = Run("1\n");
  EXPECT_EQ(r.rc, 0);
  EXPECT_NE(r.out.find("    [1] Resume previous session  (" + addr + ")\n"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n  Using saved miner address: " + addr + "\n\n"));
  // Resuming a plain key leaves g_passphrase as it was.
  EXPECT_EQ(g_passphrase, "kept");

  std::string testnet_addr = PubKeyToAddress(DerivePublicKey(KeyFromHex(KEY_HEX)), true);
  // Each of these is refused as no session: a test-network address, only two lines, and an address
  // that does not belong to the key.
  for (const std::string& content : {KEY_HEX + "\n02\n" + testnet_addr + "\n", KEY_HEX + "\n" + addr + "\n",
                                     KEY_HEX + "\n02\nM123456789\n"}) {
    WriteAll(Key(), content);
    Result p = Run("1\n");
    EXPECT_NE(p.out.find("(no saved session found)"), std::string::npos) << content;
    EXPECT_EQ(p.err, "\n  No previous session found. Pick [2], [3], or [4].\n\n") << content;
    EXPECT_EQ(p.rc, 1);
  }
}

TEST_F(WizardFlowTest, ReplacingMinerKeyAsksFirst) {
  SaveKey(KEY_HEX, "old pass");
  std::string before = ReadAll(Key());
  // n, an empty answer, N, and end of input each cancel; the existing key stays byte-identical.
  for (const char* script : {"2\nn\n", "3\n\n", "4\nN\n", "2\n"}) {
    Result r = Run(script);
    EXPECT_EQ(r.rc, 1) << script;
    EXPECT_NE(r.out.find(std::string("  Choice [1-4]: ") + REPLACE_Q + CANCELLED), std::string::npos) << script;
    EXPECT_EQ(ReadAll(Key()), before);
  }
  // Yes goes on to the choice itself.
  Result r = Run("3\ny\n");
  EXPECT_NE(r.out.find(std::string(REPLACE_Q) + "\n  Paste your private key (64 hex chars):\n  > "), std::string::npos);
}

TEST_F(WizardFlowTest, PastedKeyIsSavedUnderANewPassphrase) {
  std::string addr = AddressOf(KEY_HEX_UPPER);
  // The key comes with leading and trailing blanks and a CR, all of which are trimmed; y saves it,
  // and the pair sets the passphrase.
  Result r = Run("3\n  " + KEY_HEX_UPPER + " \r\ny\nnew pass\nnew pass\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("  > (hidden)\n  Derived address: " + addr + "\n  Save as mining identity? [y/n]: "),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n  Saved " + addr + " -> " + Key() + "\n\n"));
  EXPECT_EQ(SavedKeyHex("new pass"), BytesToHex(KeyFromHex(KEY_HEX_UPPER).data(), 32));
  EXPECT_EQ(g_passphrase, "new pass");
  // miner.key is owner read/write only.
  EXPECT_EQ(test::FileMode(Key()), 0600u);
  // The key was typed, not shown.
  EXPECT_EQ(r.out.find(KEY_HEX_UPPER), std::string::npos);
}

TEST_F(WizardFlowTest, PastedKeyFailures) {
  // Invalid key text: reported, start over.
  Result bad = Run("3\n" + std::string(63, 'a') + "\n");
  EXPECT_EQ(bad.err, "\n  ERROR: not a valid 64-char private key.\n\n");
  EXPECT_EQ(bad.rc, 1);
  // Refused or unanswered y/n: cancelled, start over.
  for (const std::string& script : {"3\n" + KEY_HEX + "\nn\n", "3\n" + KEY_HEX + "\n"}) {
    Result r = Run(script);
    EXPECT_NE(r.out.find(CANCELLED), std::string::npos);
    EXPECT_EQ(r.rc, 1);
  }
  // No passphrase set: the passphrase message, then the write failure.
  struct Case {
    std::string tail, err;
  } cases[] = {
      {"\n", "  Passphrase cannot be empty.\n\n  ERROR: write failed\n\n"},
      {"one\ntwo\n", "  Passphrases do not match.\n\n  ERROR: write failed\n\n"},
      {"one\n", "\n  ERROR: write failed\n\n"},
  };
  for (const Case& c : cases) {
    // These runs start with no passphrase known, so the save needs one and cannot go ahead.
    Result r = Run("3\n" + KEY_HEX + "\ny\n" + c.tail);
    EXPECT_EQ(r.rc, 1) << c.tail;
    EXPECT_EQ(r.err, c.err) << c.tail;
    EXPECT_FALSE(fs::exists(Key()));
  }
}

TEST_F(WizardFlowTest, SaveFailuresEndTheWizardAndKeepTheOldState) {
  // A folder where miner.key should be: the new file cannot replace it.
  fs::create_directories(Key());
  // The first y answers the replace question, which is asked because something exists at
  // miner.key.
  Result r3 = Run("3\ny\n" + KEY_HEX + "\ny\npass\npass\n");
  EXPECT_EQ(r3.rc, 1);
  EXPECT_EQ(r3.err, "\n  ERROR: write failed\n\n");
  Result r4 = Run("4\ny\ny\npass\npass\n");
  EXPECT_EQ(r4.rc, 1);
  EXPECT_EQ(r4.err, "\n  ERROR: write failed\n\n");
  // Failed saves from choices 3 and 4 leave no passphrase behind.
  EXPECT_EQ(g_passphrase, "");
  std::string kf = WriteKeyfile("k.json", "{\"privkey\": \"" + KEY_HEX + "\"}");
  // With a passphrase already known, the import goes straight to saving, and the error names the
  // target path.
  g_passphrase = "known";
  Result r2 = Run("2\ny\n" + kf + "\n");
  EXPECT_EQ(r2.rc, 1);
  EXPECT_EQ(r2.err, "\n  ERROR: write failed: " + Key() + "\n\n");
  EXPECT_TRUE(fs::is_directory(Key()));
  // Only the keyfile's own folder entries remain: no temporaries left over.
  size_t entries = 0;
  // The keyfile lives in the scratch folder, not the data directory, so only miner.key may remain
  // there.
  for (const auto& e : fs::directory_iterator(datadir_)) entries += e.path().filename() != "miner.key";
  EXPECT_EQ(entries, 0u);
}

TEST_F(WizardFlowTest, KeyfileImportEncryptedReusesItsPassphrase) {
  Bytes32 key = KeyFromHex(KEY_HEX);
  std::string addr = AddressOf(KEY_HEX);
  Bytes blob = wallet_crypto::EncryptWallet(cli::BuildKeyfileJson(addr, key, DerivePublicKey(key)), "kf pass");
  // The path contains a space, so the script pastes it inside quotes.
  std::string kf = WriteKeyfile("my keys.murn-keys", std::string(blob.begin(), blob.end()));

  // Wrong passphrase first, then the right one; the path is dropped in quotes.
  Result r = Run("2\n\"" + kf + "\"\nwrong\n2\n'" + kf + "'\n kf pass\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "\n  Wrong passphrase or corrupted keyfile.\n\n");
  EXPECT_EQ(test::Count(r.out, "\n  Keyfile is encrypted. Enter passphrase: (hidden)\n"), 2u);
  EXPECT_EQ(r.out.find("Set a passphrase"), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n  Imported: " + addr + " -> " + Key() + "\n\n"));
  // An encrypted keyfile's passphrase becomes the passphrase of miner.key as well.
  EXPECT_EQ(SavedKeyHex("kf pass"), KEY_HEX);
  EXPECT_EQ(g_passphrase, "kf pass");
}

TEST_F(WizardFlowTest, KeyfileImportPlainAsksForANewPassphrase) {
  // A placeholder address and an all-zero public key in the JSON do not stop the private key being
  // used.
  std::string kf = WriteKeyfile("plain.murn-keys", cli::BuildKeyfileJson("Mx", KeyFromHex(KEY_HEX), Bytes33{}));
  Result r = Run("2\n" + kf + "\nfresh\nfresh\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\n  Set a passphrase to protect your mining key: (hidden)\n  Confirm passphrase: (hidden)\n"),
            std::string::npos);
  EXPECT_EQ(SavedKeyHex("fresh"), KEY_HEX);
  EXPECT_EQ(g_passphrase, "fresh");

  // A passphrase already known in this run is reused without asking.
  std::string kf2 = WriteKeyfile("plain2", "{\"privkey\":\"" + KEY_HEX_UPPER + "\"}");
  // g_passphrase is not reset between runs, so this run reuses "fresh". The y answers the replace
  // question for the existing miner.key.
  Result again = Run("2\ny\n" + kf2 + "\n");
  EXPECT_EQ(again.rc, 0) << again.err;
  EXPECT_EQ(again.out.find("Set a passphrase"), std::string::npos);
  EXPECT_EQ(SavedKeyHex("fresh"), BytesToHex(KeyFromHex(KEY_HEX_UPPER).data(), 32));
}

TEST_F(WizardFlowTest, KeyfileWithoutKeyAsksForAPastedOne) {
  std::string kf = WriteKeyfile("nokey", "just some words\n");
  // A keyfile with no key in it falls back to a paste prompt; the key is then saved under a new
  // passphrase pair.
  Result r = Run("2\n" + kf + "\n" + KEY_HEX + "\np1\np1\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("\n  No private key found in keyfile. Paste your 64-hex-char key:\n  > (hidden)\n"),
            std::string::npos);
  EXPECT_EQ(SavedKeyHex("p1"), KEY_HEX);
  // End of input at that prompt ends the wizard.
  EXPECT_EQ(Run("2\ny\n" + kf + "\n").rc, 1);
}

TEST_F(WizardFlowTest, KeyfileFailures) {
  // Encrypted JSON with an address but no private key.
  Bytes no_key = wallet_crypto::EncryptWallet("{\"address\": \"M\"}", "kp");
  std::string kf_nokey = WriteKeyfile("nokey.murn-keys", std::string(no_key.begin(), no_key.end()));
  // 64 'f' digits are rejected as a key.
  std::string kf_badkey = WriteKeyfile("bad", "{\"privkey\": \"" + std::string(64, 'f') + "\"}");
  std::string kf_huge = WriteKeyfile("huge", std::string(cli::KEY_FILE_MAX_BYTES + 1, 'a'));
  std::string kf_garbage = WriteKeyfile("garbage", std::string(59, '\x01'));
  std::string missing = dir_ / "missing file";
  struct Case {
    std::string script, err;
  } cases[] = {
      {"2\n" + missing + "\n", "\n  ERROR: cannot read " + missing + "\n\n"},
      {"2\n/dev/zero\n", "\n  ERROR: cannot read /dev/zero\n\n"},
      {"2\n" + kf_huge + "\n", "\n  ERROR: cannot read " + kf_huge + "\n\n"},
      {"2\n" + dir_.path() + "\n", "\n  ERROR: cannot read " + dir_.path() + "\n\n"},
      {"2\n" + kf_garbage + "\nx\n", "\n  Wrong passphrase or corrupted keyfile.\n\n"},
      {"2\n" + kf_nokey + "\nkp\n", "\n  Decrypted but no private key found.\n\n"},
      {"2\n" + kf_badkey + "\n", "\n  ERROR: not a valid 64-char private key.\n\n"},
  };
  for (const Case& c : cases) {
    // Reset each time, so the passphrase taken from one case cannot change the path taken by the
    // next.
    Reset();
    Result r = Run(c.script);
    EXPECT_EQ(r.rc, 1) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_FALSE(fs::exists(Key()));
  }
  // The keyfile's passphrase is kept even though no key came of it.
  EXPECT_EQ(g_passphrase, "");
  // Only the encrypted keyfile without a key leaves its passphrase set.
  Reset();
  Run("2\n" + kf_nokey + "\nkp\n");
  EXPECT_EQ(g_passphrase, "kp");
}

// RAII guard: while alive, the random source fills every byte with the same value and reports
// success, so the key made here and the key the wizard makes are the same. The destructor restores
// the default source.
class FixedRandom {
 public:
  FixedRandom() {
    compat::SetRandomSourceForTesting([](uint8_t* out, size_t len) {
      for (size_t i = 0; i < len; ++i) out[i] = 0x42;
      return true;
    });
  }
  ~FixedRandom() { compat::SetRandomSourceForTesting({}); }
};

TEST_F(WizardFlowTest, NewWalletWritesMinerKeyAndKeyfile) {
  Result r = Run("4\ny\nsecret words\nsecret words\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  size_t at = r.out.find("    Private key: ");
  ASSERT_NE(at, std::string::npos);
  // 17 is the length of "    Private key: ", and of "    Address    : " below; the key follows as
  // 64 hex digits.
  std::string hex = r.out.substr(at + 17, 64);
  size_t a = r.out.find("    Address    : ");
  std::string addr = r.out.substr(a + 17, 34);
  EXPECT_EQ(AddressOf(hex), addr);
  // The new private key appears in the output exactly once.
  EXPECT_EQ(test::Count(r.out, hex), 1u);  // shown once

  std::string kf = cli::KeyfilePath(datadir_, addr);
  EXPECT_NE(r.out.find("  Keyfile:    " + kf + "\n              (encrypted \u2014 import into wallet.murn.invalid)\n"),
            std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n  Saved -> " + Key() + "\n\n"));
  EXPECT_EQ(ReadAll(Key()).size(), 227u);
  EXPECT_EQ(ReadAll(kf).size(), 325u);
  EXPECT_EQ(test::FileMode(Key()), 0600u);
  EXPECT_EQ(test::FileMode(kf), 0600u);
  EXPECT_EQ(SavedKeyHex("secret words"), hex);
  // The keyfile is encrypted under the same passphrase as miner.key, and holds the JSON built from
  // the address and the key.
  std::string json = wallet_crypto::DecryptWallet(test::ToBytes(ReadAll(kf)), "secret words");
  Bytes32 key = KeyFromHex(hex);
  EXPECT_EQ(json, cli::BuildKeyfileJson(addr, key, DerivePublicKey(key)));
  EXPECT_EQ(g_passphrase, "secret words");
  // The passphrase never appears in the output.
  EXPECT_EQ(r.out.find("secret words"), std::string::npos);

  // The next run offers the new key for resuming.
  Reset();
  Result again = Run("1\nsecret words\n");
  EXPECT_EQ(again.rc, 0);
  EXPECT_TRUE(again.out.ends_with("\n  Unlocked miner address: " + addr + "\n\n"));
}

TEST_F(WizardFlowTest, NewWalletRefusalsStartOver) {
  // Choice 4 three times: refused at y/n, an empty passphrase, then a mismatched pair followed by
  // end of input. A new key is generated and shown each time, so three private keys appear.
  Result r = Run("4\nn\n4\ny\n\n4\ny\na\nb\n");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(test::Count(r.out, CANCELLED), 1u);
  EXPECT_EQ(r.err,
            "  Passphrase cannot be empty.\n\n  Passphrase required.\n\n"
            "  Passphrases do not match.\n\n  Passphrase required.\n\n");
  EXPECT_FALSE(fs::exists(Key()));
  EXPECT_EQ(test::Count(r.out, "    Private key: "), 3u);
}

// A mistyped confirmation asks for the pair again, up to three pairs, with
// the key shown once; nothing is written until a pair matches.
TEST_F(WizardFlowTest, MismatchedPassphrasesAreAskedAgain) {
  const char* const MISMATCH = "  Passphrases do not match.\n";
  const char* const ASK = "\n  Set a passphrase to protect your mining key: ";
  // Two mismatched pairs, then a matching one; the key is shown only once for all three tries.
  Result r = Run("4\ny\none\ntwo\nthree\nfour\nright pass\nright pass\n");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, std::string(MISMATCH) + MISMATCH);
  EXPECT_EQ(test::Count(r.out, ASK), 3u);
  EXPECT_EQ(test::Count(r.out, "    Private key: "), 1u);
  const size_t at = r.out.find("    Private key: ");
  EXPECT_EQ(SavedKeyHex("right pass"), r.out.substr(at + 17, 64));

  // Three mismatches give up on this key: nothing written, the menu again.
  fs::remove(Key());
  Reset();
  // Three mismatched pairs: three mismatch lines, then the message that a passphrase is required.
  Result gave_up = Run("4\ny\na\nb\nc\nd\ne\nf\n");
  EXPECT_EQ(gave_up.rc, 1);
  EXPECT_EQ(gave_up.err, std::string(MISMATCH) + MISMATCH + MISMATCH + "\n  Passphrase required.\n\n");
  EXPECT_FALSE(fs::exists(Key()));

  // A pasted key is asked about the same way.
  Reset();
  // One mismatched pair, then a matching one, on the pasted-key path.
  Result pasted = Run("3\n" + KEY_HEX + "\ny\none\ntwo\nok pass\nok pass\n");
  ASSERT_EQ(pasted.rc, 0) << pasted.err;
  EXPECT_EQ(pasted.err, MISMATCH);
  EXPECT_EQ(SavedKeyHex("ok pass"), KEY_HEX);
}

TEST_F(WizardFlowTest, NewWalletSucceedsWhenTheKeyfileCannotBeWritten) {
  // A fixed random source makes the new key, and so the keyfile name, known.
  FixedRandom fixed;
  RealKeyPair pair = GenerateKeyPair(false);
  // A directory at the keyfile path blocks the keyfile; miner.key is still saved and the Keyfile
  // line is left out.
  fs::create_directories(cli::KeyfilePath(datadir_, pair.address));
  Result r = Run("4\ny\npw\npw\n");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.find("Keyfile:"), std::string::npos);
  EXPECT_EQ(SavedKeyHex("pw"), BytesToHex(pair.privkey.data(), 32));
}

TEST_F(WizardFlowTest, DataDirectoryAndRandomSourceErrorsPropagate) {
  WriteAll(dir_ / "file", "x");
  test::ScriptedConsole c("");
  // The data directory would sit below a regular file, so creating it throws out of the wizard.
  EXPECT_THROW(run_mining_wizard(dir_ / "file/sub", c.io), fs::filesystem_error);
  compat::SetRandomSourceForTesting([](uint8_t*, size_t) { return false; });
  test::ScriptedConsole c4("4\n");
  // A random source that fails turns choice 4 into an exception before any key is written.
  EXPECT_THROW(run_mining_wizard(datadir_, c4.io), std::runtime_error);
  EXPECT_FALSE(fs::exists(Key()));
}

// Discards everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  // Returning c rather than EOF reports success, so the stream never goes into a failed state.
  int overflow(int c) override { return c; }
  // Claims that all n bytes were written.
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

TEST_F(WizardFlowTest, ManyInvalidChoicesRunInALoop) {
  std::string script;
  // 100000 lines of "x", each one an invalid choice.
  for (int i = 0; i < 100000; ++i) script += "x\n";
  std::istringstream in(script);
  NullBuffer null;
  std::ostream out(&null), err(&null);
  cli::Console io{in, out, err, false, false};
  // With all output thrown away, the run must get through every invalid line and end with 1 when
  // input runs out.
  EXPECT_EQ(run_mining_wizard(datadir_, io), 1);
}

}  // namespace
}  // namespace murn
