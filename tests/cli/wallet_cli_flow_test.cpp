// The wallet manager driven through scripted input, with a real wallet file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "cli/read_password.h"
#include "cli/wallet_cli.h"
#include "cli/wallet_file.h"
#include "core/hex.h"
#include "core/wallet_crypto.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

namespace fs = std::filesystem;
using cli::WalletFile;
using test::Count;
using test::ReadAll;

// The one password every wallet from Make is saved under; the scripts below type it, followed by a
// newline, to unlock.
const std::string PW = "password1";

// Each test gets its own scratch folder and wallet path; Make seeds that path with a wallet file,
// and Run drives the manager against it.
class WalletCliFlowTest : public testing::Test {
 protected:
  // Runs the manager once over a console fed `script` and answers all it printed to standard
  // output. The error stream must stay empty on every run, so the messages checked below (wrong
  // password, invalid index, failed save) are expected on out.
  std::string Run(const std::string& script) {
    test::ScriptedConsole c(script);
    cli::RunWalletCLI(path_, c.io);
    EXPECT_EQ(c.err.str(), "");
    return c.out.str();
  }
  // A wallet with `n` fresh keys under PW.
  WalletFile Make(size_t n, bool testnet = false) {
    WalletFile w;
    w.testnet = testnet;
    // Keys are generated for the same network as the wallet's flag, so their addresses agree with
    // it.
    for (size_t i = 0; i < n; ++i) w.AddKey(GenerateKeyPair(testnet));
    EXPECT_TRUE(w.Save(path_, PW));
    return w;
  }

  kit::ScratchDir dir_{"walletcli"};
  // Not const: FailedCreateReportsIt points it into a folder that does not exist.
  std::string path_ = dir_ / "wallet.murn";
};

// Each case gives the bytes typed, what ReadPassword answers (nullopt when input ends before any
// line end), and the echo: the prompt, one star per kept byte, "\b \b" per erase that removed a
// byte, then a newline. Example "abc\x7fd\r": three stars, one erase, a star for d, and CR ends
// the read; the answer is "abd".
TEST(ReadPasswordTest, KeysEditingAndLineEnds) {
  struct Case {
    std::string input;
    std::optional<std::string> typed;
    std::string shown;
  } cases[] = {
      {"abc\n", "abc", "P***\n"},
      {"abc\x7f" "d\r", "abd", "P***\b \b*\n"},
      {"ab\b\b\bc\n", "c", "P**\b \b\b \b*\n"},  // erasing past the start does nothing
      {" a\tb\x01\x1b \n", " ab ", "P****\n"},    // control codes ignored, blanks kept
      {"\xc3\xa9\n", "\xc3\xa9", "P**\n"},        // one star per byte
      {"\n", "", "P\n"},
      {"abc", std::nullopt, "P***\n"},
      {"", std::nullopt, "P\n"},
  };
  // A fresh console per case, so no leftover input or pending line end carries into the next case.
  for (const Case& c : cases) {
    test::ScriptedConsole con(c.input);
    EXPECT_EQ(cli::ReadPassword("P", con.io), c.typed) << testing::PrintToString(c.input);
    EXPECT_EQ(con.out.str(), c.shown) << testing::PrintToString(c.input);
  }
  // CR LF: the LF after a CR that ended a read is not a second empty read,
  // neither for the next password nor for the next line read.
  test::ScriptedConsole con("one\r\ntwo\r\n\r\nthree\r\nline\n");
  // The reads take "one", "two", an empty line, then "three". Each LF right after a CR that ended
  // a read is swallowed rather than ending the next read.
  EXPECT_EQ(cli::ReadPassword("", con.io), "one");
  EXPECT_EQ(cli::ReadPassword("", con.io), "two");
  EXPECT_EQ(cli::ReadPassword("", con.io), "");
  EXPECT_EQ(cli::ReadPassword("", con.io), "three");
  std::string line;
  // ReadLine honours the same pending-LF state, so it gets "line" and not an empty line left over
  // from the CR LF before it.
  ASSERT_TRUE(cli::ReadLine(con.io, line));
  EXPECT_EQ(line, "line");
  // A lone LF after an LF is an empty password.
  test::ScriptedConsole lf("a\n\n");
  EXPECT_EQ(cli::ReadPassword("", lf.io), "a");
  // Only an LF after a CR is swallowed; an LF after an LF ends a read of its own.
  EXPECT_EQ(cli::ReadPassword("", lf.io), "");
}

TEST_F(WalletCliFlowTest, CreateRefusesShortAndMismatchedPasswords) {
  // The accepted password has exactly eight characters.
  const std::string eight = "abcd1234";
  // Pairs in order: equal but seven characters (length); eight then seven (mismatch); differing in
  // the last byte (mismatch); both empty (length); then the accepted pair. That gives five prompts
  // of each kind.
  std::string out = Run("short77\nshort77\n12345678\n1234567\nabcdefgh\nabcdefgx\n\n\n" + eight + "\n" + eight + "\n");
  const char* const LENGTH = "  \u2717 Password must be at least 8 characters.\n\n";
  const char* const MISMATCH = "  \u2717 Passwords don't match. Try again.\n\n";
  EXPECT_EQ(Count(out, LENGTH), 2u);
  EXPECT_EQ(Count(out, MISMATCH), 2u);
  size_t l1 = out.find(LENGTH), m1 = out.find(MISMATCH), m2 = out.find(MISMATCH, m1 + 1), l2 = out.find(LENGTH, l1 + 1);
  // Checks that the messages came in the order the pairs were typed.
  EXPECT_TRUE(l1 < m1 && m1 < m2 && m2 < l2);
  EXPECT_EQ(Count(out, "  Set wallet password: "), 5u);
  EXPECT_EQ(Count(out, "  Confirm password:    "), 5u);
  EXPECT_NE(out.find("  No wallet found. Creating a new one.\n\n"), std::string::npos);
  EXPECT_NE(out.find("\n  Encrypting wallet (this takes a moment)...\n\n  \u2713 Wallet created and encrypted.\n\n"),
            std::string::npos);

  std::string file = ReadAll(path_);
  EXPECT_EQ(file.size(), 224u);
  // The new wallet file is owner read/write only.
  EXPECT_EQ(test::FileMode(path_), 0600u);
  std::optional<WalletFile> w = WalletFile::Load(path_, eight);
  ASSERT_TRUE(w);
  ASSERT_EQ(w->keys.size(), 1u);
  EXPECT_FALSE(w->testnet);
  EXPECT_EQ(w->keys[0].address[0], 'M');
  EXPECT_NE(out.find("  \u2502  Address:  " + w->keys[0].address + "  \u2502\n"), std::string::npos);
  // Creating ends the run with the backup hint; no menu follows.
  EXPECT_TRUE(out.ends_with("     Back up your wallet file: " + path_ + "\n\n"));
  EXPECT_EQ(out.find(eight), std::string::npos);
  // The menu is not offered after creating.
  EXPECT_EQ(out.find("[q] Quit"), std::string::npos);
}

TEST_F(WalletCliFlowTest, EndOfInputAtAPasswordEndsAtOnceWithNothingWritten) {
  // End of input with nothing typed, after one password, after a refused short pair, and on a
  // confirmation with no line end. That last one answers nullopt, as in the ReadPassword table.
  for (const char* script : {"", "abcdefgh\n", "short\nshort\n", "abcdefgh\nabcdefgh"}) {
    std::string out = Run(script);
    EXPECT_FALSE(fs::exists(path_)) << script;
    EXPECT_EQ(out.find("Encrypting"), std::string::npos) << script;
  }
  Make(1);
  std::string before = ReadAll(path_);
  // On an existing wallet, end of input comes at the unlock prompt, at the new-address
  // confirmation, at the export confirmation, or after one wrong try. The file must stay
  // byte-identical each time.
  for (const std::string& script : {std::string(), PW + "\nn\n", PW + "\ne\n0\n", std::string("wrong\n")}) {
    Run(script);
    EXPECT_EQ(ReadAll(path_), before) << script;
  }
}

TEST_F(WalletCliFlowTest, UnlockGivesThreeTries) {
  WalletFile w = Make(2);
  // Three wrong passwords use up all tries; the fourth line, the right password, is never read.
  std::string out = Run("a\nb\nc\n" + PW + "\n");
  EXPECT_NE(out.find("  Wallet file found. Enter password to unlock.\n\n"), std::string::npos);
  EXPECT_NE(out.find("  \u2717 Wrong password. 2 attempt(s) remaining.\n\n"), std::string::npos);
  EXPECT_NE(out.find("  \u2717 Wrong password. 1 attempt(s) remaining.\n\n"), std::string::npos);
  EXPECT_NE(out.find("  \u2717 Wrong password. 0 attempt(s) remaining.\n\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with("  \u2717 Too many failed attempts. Exiting.\n"));
  // One "Decrypting" per attempt, so exactly three attempts were made.
  EXPECT_EQ(Count(out, "  Decrypting...\n"), 3u);

  // The right password on the third try unlocks and lists both addresses in index order.
  std::string ok = Run("a\nb\n" + PW + "\nq\n");
  EXPECT_EQ(Count(ok, "attempt(s) remaining"), 2u);
  EXPECT_NE(ok.find("  \u2713 Wallet unlocked. 2 address(es).\n\n  [0] " + w.keys[0].address + "\n  [1] " +
                    w.keys[1].address + "\n\n"),
            std::string::npos);
  EXPECT_EQ(ok.find("Too many"), std::string::npos);
  // A damaged file reads as a wrong password.
  test::WriteAll(path_, "MURNWALLET2\n" + std::string(100, 'x'));
  EXPECT_NE(Run(PW + "\n").find("  \u2717 Wrong password. 2 attempt(s) remaining.\n\n"), std::string::npos);
}

TEST_F(WalletCliFlowTest, MenuTakesInputExactlyAsTyped) {
  WalletFile w = Make(1);
  // After unlock: " q", "quit", "", "Q " are not commands. s and S each list the addresses, then
  // input ends at the prompt. That is seven menus: one after unlock and one after each of the six
  // lines.
  std::string out = Run(PW + "\n q\nquit\n\nQ \ns\nS\n");
  // Four lines that are no command, then s and S, then end of input.
  EXPECT_EQ(Count(out, "  [q] Quit"), 7u);
  EXPECT_EQ(Count(out, "\n  Addresses in this wallet:\n  [0] " + w.keys[0].address + "\n\n"), 2u);
  EXPECT_TRUE(out.ends_with("  > "));
  // Q quits at once, so the s after it is never acted on.
  EXPECT_EQ(Count(Run(PW + "\nQ\ns\n"), "Addresses in this wallet"), 0u);
}

// Digits are read the way strtoul reads them. "1abc" gives 1, "  0" gives 0, "+1" gives 1. Text
// with no digits returns silently to the menu. "-1" and the overlong number come out out of range,
// as strtoul's negation and saturation do, and so does 2 with only two keys.
TEST_F(WalletCliFlowTest, IndexPromptReadsLikeStrtoul) {
  WalletFile w = Make(2);
  const std::string hist0 = "  Fetching history for " + w.keys[0].address + "...\n";
  const std::string hist1 = "  Fetching history for " + w.keys[1].address + "...\n";
  const char* const INVALID = "  \u2717 Invalid index.\n\n";
  struct Case {
    std::string typed;
    std::string expect;  // empty: silently back to the menu
  } cases[] = {
      {"1abc", hist1}, {"  0", hist0}, {"+1", hist1}, {"abc", ""}, {"", ""},
      {"-1", INVALID}, {"2", INVALID}, {"99999999999999999999999", INVALID},
  };
  for (const Case& c : cases) {
    std::string out = Run(PW + "\nh\n" + c.typed + "\n");
    size_t prompt = out.find("  Which address index? > ");
    ASSERT_NE(prompt, std::string::npos);
    // 25 is the length of "  Which address index? > ": 2 + 5 + 1 + 7 + 1 + 6 + 1 + 1 + 1.
    std::string after = out.substr(prompt + 25);
    // An empty expectation means the menu box is redrawn straight after the prompt.
    if (c.expect.empty())
      EXPECT_TRUE(after.starts_with("  \u250c")) << c.typed << "\n" << after;
    else
      EXPECT_TRUE(after.starts_with(c.expect)) << c.typed << "\n" << after;
  }
}

TEST_F(WalletCliFlowTest, HistoryPrintsTheCurlLineAndTheTokenHint) {
  WalletFile w = Make(1);
  // History fetches nothing; it prints an RPC command with the address put into the JSON params,
  // plus the token hint.
  std::string out = Run(PW + "\nh\n0\n");
  const std::string& a = w.keys[0].address;
  EXPECT_NE(out.find("  Fetching history for " + a + "...\n  Run this RPC command to see history:\n"
                     "  curl -s -X POST http://127.0.0.1:8334 -H \"Content-Type: application/json\" -d "
                     "'{\"jsonrpc\":\"2.0\",\"method\":\"gettxhistory\",\"params\":[\"" + a + "\"],\"id\":1}'\n\n"
                     "  Add -H \"Authorization: Bearer <token>\" with the token from the node's rpc.token file.\n"),
            std::string::npos);
}

TEST_F(WalletCliFlowTest, NewAddressProvesThePasswordAndResaves) {
  WalletFile w = Make(1);
  std::string before = ReadAll(path_);
  // Unlock, n with a wrong password (five stars, refused), s, n with the right password, then s to
  // list the new key at index 1.
  std::string out = Run(PW + "\nn\nwrong\ns\nn\n" + PW + "\ns\n");
  EXPECT_NE(out.find("  Confirm password to add address: *****\n  \u2717 Wrong password.\n\n"), std::string::npos);
  std::optional<WalletFile> after = WalletFile::Load(path_, PW);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->keys.size(), 2u);
  // The existing key survives the resave in place at index 0.
  EXPECT_EQ(after->keys[0].privkey, w.keys[0].privkey);
  EXPECT_NE(out.find("  \u2713 New address added: " + after->keys[1].address + "\n\n"), std::string::npos);
  EXPECT_NE(out.find("  [1] " + after->keys[1].address), std::string::npos);
  EXPECT_NE(ReadAll(path_), before);
  EXPECT_EQ(test::FileMode(path_), 0600u);
}

TEST_F(WalletCliFlowTest, NewAddressKeepsTheTestnetFlag) {
  Make(1, true);
  Run(PW + "\nn\n" + PW + "\n");
  // The 12-byte magic is skipped before decrypting the blob.
  std::string text = wallet_crypto::DecryptWallet(test::ToBytes(ReadAll(path_).substr(12)), PW);
  EXPECT_TRUE(text.starts_with("murn_wallet_v2\ntestnet=1\nkeys=2\n")) << text;
  std::optional<WalletFile> w = WalletFile::Load(path_, PW);
  ASSERT_TRUE(w);
  // On the test network, addresses start with m or n; the new key follows the wallet's flag.
  for (const RealKeyPair& k : w->keys) EXPECT_TRUE(k.address[0] == 'm' || k.address[0] == 'n');
}

TEST_F(WalletCliFlowTest, ExportShowsTheKeyAfterThePassword) {
  WalletFile w = Make(2);
  std::string hex = BytesToHex(w.keys[1].privkey.data(), 32);
  // Export asks for the index, then the password, and only then prints the key, with the password
  // echoed as nine stars.
  std::string out = Run(PW + "\ne\n1\n" + PW + "\n");
  EXPECT_NE(out.find("  \u26a0  WARNING: Exporting private key exposes your funds!\n  Which address index? > "
                     "  Confirm password: *********\n\n  Address: " + w.keys[1].address +
                     "\n  Private key (hex): " + hex +
                     "\n\n  Store this SAFELY. Delete this terminal session after.\n\n"),
            std::string::npos);
  std::string wrong = Run(PW + "\ne\n1\nnope\n");
  EXPECT_NE(wrong.find("  Confirm password: ****\n  \u2717 Wrong password.\n\n"), std::string::npos);
  EXPECT_EQ(wrong.find(hex), std::string::npos);
  // An out-of-range index stops before any password is asked.
  std::string invalid = Run(PW + "\ne\n2\n");
  EXPECT_NE(invalid.find("  \u2717 Invalid index.\n\n"), std::string::npos);
  EXPECT_EQ(invalid.find("Confirm password"), std::string::npos);
}

// Runs `fn` in a child process; answers its exit status.
template <typename Fn>
int InChild(Fn fn) {
  // Flushes stdio buffers first so that text still buffered is not written twice, once by each
  // process after the fork.
  fflush(nullptr);
  pid_t pid = fork();
  // _exit ends the child without running exit handlers or the test framework's own teardown in the
  // copy.
  if (pid == 0) _exit(fn());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(WalletCliFlowTest, FailedSaveLeavesTheOldFileByteIdentical) {
  Make(1);
  std::string before = ReadAll(path_);
  // Runs in a child, so the file-size limit and the ignored signal never reach the test process.
  int status = InChild([&] {
    // Files may not grow past 250 bytes; the write fails instead of killing.
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{250, 250};
    // The one-key file fits under 250 bytes; the resave with a second key does not, so that save
    // fails.
    setrlimit(RLIMIT_FSIZE, &lim);
    // Unlock, add an address with the right password, then list: the save fails, but the key still
    // shows as [1].
    test::ScriptedConsole c(PW + "\nn\n" + PW + "\ns\n");
    cli::RunWalletCLI(path_, c.io);
    std::string out = c.out.str();
    bool failed = out.find("  \u2717 Failed to save wallet file.\n") != std::string::npos;
    // The new key stays listed for the rest of the run.
    bool listed = out.find("  [1] M") != std::string::npos;
    // The child's exit code carries both checks back: 0 only if both held.
    return failed && listed ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(path_), before);
  size_t entries = 0;
  // Counts every entry other than the wallet itself; a leftover temporary would make this
  // non-zero.
  for (const auto& e : fs::directory_iterator(dir_.path())) entries += e.path() != path_;
  EXPECT_EQ(entries, 0u);  // no temporary left behind
}

TEST_F(WalletCliFlowTest, FailedCreateReportsIt) {
  // The folder does not exist, so the first save after creating cannot succeed.
  path_ = dir_ / "no such folder/wallet.murn";
  std::string out = Run(PW + "\n" + PW + "\n");
  EXPECT_TRUE(out.ends_with("  \u2717 Failed to save wallet file.\n"));
  EXPECT_FALSE(fs::exists(path_));
}

}  // namespace
}  // namespace murn
