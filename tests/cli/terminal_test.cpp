// The wizard and the wallet manager on a real pseudo-terminal: hidden input,
// key-by-key password reads, and the terminal put back on every way out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "cli/process_state.h"
#include "cli/wallet_cli.h"
#include "cli/wallet_file.h"
#include "cli/wizard.h"
#include "kit/pty_session.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

using kit::PtySession;

// Stands in for the program's start-up around the wizard: a stop handler
// that only sets the flag (and interrupts the read), and the failure line.
int WizardAsStartedByMain(const std::string& datadir) {
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_shutdown = true; };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  int rc = run_mining_wizard(datadir);
  if (rc != 0) std::cerr << "[setup] Mining identity setup failed. Exiting.\n";
  return rc;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

class TerminalTest : public testing::Test {
 protected:
  kit::ScratchDir dir_{"term"};
  std::string datadir_ = dir_ / "data";
  std::string wallet_ = dir_ / "wallet.murn";
};

TEST_F(TerminalTest, WizardHidesPassphrasesAndRestoresTheTerminal) {
  PtySession pty([&] { return WizardAsStartedByMain(datadir_); });
  ASSERT_TRUE(pty.WaitFor("Choice [1-4]: "));
  pty.Send("4\r");
  ASSERT_TRUE(pty.WaitFor("Save and continue? [y/n]: "));
  pty.Send("y\r");
  ASSERT_TRUE(pty.WaitFor("protect your mining key: "));
  pty.Send("Hunter2Secret\r");
  ASSERT_TRUE(pty.WaitFor("(hidden)\r\n  Confirm passphrase: "));
  pty.Send("Hunter2Secret\r");
  ASSERT_TRUE(pty.WaitFor("Saved -> "));
  int status = pty.Wait();
  EXPECT_EQ(ExitCode(status), 0) << pty.Output();
  EXPECT_EQ(pty.Output().find("Hunter2Secret"), std::string::npos) << pty.Output();
  EXPECT_NE(pty.Output().find("mining key: (hidden)\r\n"), std::string::npos);
  EXPECT_TRUE(pty.EchoAndLinesOn());
  RealKeyPair pair;
  EXPECT_TRUE(_wiz_load_key_encrypted(datadir_ + "/miner.key", "Hunter2Secret", pair));
}

TEST_F(TerminalTest, WizardResumeUnlocksWithHiddenPassphrase) {
  test::ScriptedConsole setup("4\ny\nopen sesame\nopen sesame\n");
  ASSERT_EQ(run_mining_wizard(datadir_, setup.io), 0);
  g_passphrase.clear();
  PtySession pty([&] { return WizardAsStartedByMain(datadir_); });
  ASSERT_TRUE(pty.WaitFor("((encrypted))"));
  ASSERT_TRUE(pty.WaitFor("Choice [1-4]: "));
  pty.Send("1\r");
  ASSERT_TRUE(pty.WaitFor("  Enter passphrase: "));
  pty.Send("open sesame\r");
  ASSERT_TRUE(pty.WaitFor("Unlocked miner address: M"));
  EXPECT_EQ(ExitCode(pty.Wait()), 0);
  EXPECT_NE(pty.Output().find("  Enter passphrase: (hidden)\r\n"), std::string::npos);
  EXPECT_EQ(pty.Output().find("sesame"), std::string::npos);
  EXPECT_TRUE(pty.EchoAndLinesOn());
}

TEST_F(TerminalTest, WizardInterruptAndEndOfInput) {
  struct Case {
    const char* keys;   // typed once the prompt is up
    const char* prompt;
  } cases[] = {
      {"\x03", "Choice [1-4]: "},     // C-c at the choice
      {"\x04", "Choice [1-4]: "},     // C-d at the choice
      {"3\r\x03", "  > "},            // C-c while echo is off
      {"3\r\x04", "  > "},            // C-d while echo is off
  };
  for (const Case& c : cases) {
    PtySession pty([&] { return WizardAsStartedByMain(datadir_); });
    ASSERT_TRUE(pty.WaitFor("Choice [1-4]: "));
    std::string keys = c.keys;
    if (keys.size() > 1) {
      pty.Send(keys.substr(0, 2));
      ASSERT_TRUE(pty.WaitFor(c.prompt));
      keys = keys.substr(2);
    }
    // A signal that lands between the prompt and the read would not
    // interrupt it; give the child time to block in the read first.
    usleep(300 * 1000);
    pty.Send(keys);
    int status = pty.Wait();
    EXPECT_EQ(ExitCode(status), 1) << testing::PrintToString(c.keys) << pty.Output();
    EXPECT_NE(pty.Output().find("[setup] Mining identity setup failed. Exiting."), std::string::npos);
    EXPECT_TRUE(pty.EchoAndLinesOn()) << testing::PrintToString(c.keys);
  }
}

TEST_F(TerminalTest, PasswordKeysShowStarsAndEditing) {
  cli::WalletFile w;
  w.AddKey(GenerateKeyPair(false));
  ASSERT_TRUE(w.Save(wallet_, "abd"));
  PtySession pty([&] {
    cli::RunWalletCLI(wallet_);
    return 0;
  });
  ASSERT_TRUE(pty.WaitFor("  Password: "));
  // Wrong first (C-h erases too, LF ends), then the corrected text with CR.
  pty.Send("abx\bz\n");
  ASSERT_TRUE(pty.WaitFor("attempt(s) remaining."));
  ASSERT_TRUE(pty.WaitFor("  Password: "));
  pty.Send("abc\x7f");
  ASSERT_TRUE(pty.WaitFor("***\b \b"));
  pty.Send("d\r");
  ASSERT_TRUE(pty.WaitFor("Wallet unlocked. 1 address(es)."));
  ASSERT_TRUE(pty.WaitFor("  > "));
  pty.Send("q\r");
  EXPECT_EQ(ExitCode(pty.Wait()), 0);
  EXPECT_NE(pty.Output().find("  Password: ***\b \b*\r\n"), std::string::npos) << pty.Output();
  EXPECT_NE(pty.Output().find("  Password: ***\b \b*\r\n  Decrypting"), std::string::npos);
  EXPECT_EQ(pty.Output().find("abd"), std::string::npos);
  EXPECT_TRUE(pty.EchoAndLinesOn());
}

TEST_F(TerminalTest, TypedAheadInputSurvivesThePasswordRead) {
  cli::WalletFile w;
  w.AddKey(GenerateKeyPair(false));
  ASSERT_TRUE(w.Save(wallet_, "password1"));
  PtySession pty([&] {
    cli::RunWalletCLI(wallet_);
    return 0;
  });
  ASSERT_TRUE(pty.WaitFor("  Password: "));
  // Password, a menu command and quit, all in one burst.
  pty.Send("password1\rs\rq\r");
  ASSERT_TRUE(pty.WaitFor("Addresses in this wallet:"));
  EXPECT_EQ(ExitCode(pty.Wait()), 0);
  EXPECT_EQ(pty.Output().find("password1"), std::string::npos);
  EXPECT_TRUE(pty.EchoAndLinesOn());
}

TEST_F(TerminalTest, ManagerEndsOnEndOfInputAndDiesOnInterrupt) {
  cli::WalletFile w;
  w.AddKey(GenerateKeyPair(false));
  ASSERT_TRUE(w.Save(wallet_, "password1"));
  struct Case {
    const char* before;  // typed first, and the prompt to wait for then
    const char* prompt;
    const char* key;
    bool by_signal;
  } cases[] = {
      {"", "  Password: ", "\x04", false},             // C-d at a password
      {"", "  Password: ", "\x03", true},              // C-c at a password
      {"password1\r", "  > ", "\x04", false},          // C-d at the menu
      {"password1\r", "  > ", "\x03", true},           // C-c at the menu
      {"password1\re\r0\r", "Confirm password: ", "\x03", true},
  };
  for (const Case& c : cases) {
    PtySession pty([&] {
      cli::RunWalletCLI(wallet_);
      return 0;
    });
    ASSERT_TRUE(pty.WaitFor("  Password: "));
    if (*c.before) {
      pty.Send(c.before);
      ASSERT_TRUE(pty.WaitFor(c.prompt)) << pty.Output();
    }
    pty.Send(c.key);
    int status = pty.Wait();
    if (c.by_signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << c.before << " status " << status;
    } else {
      EXPECT_EQ(ExitCode(status), 0) << c.before;
    }
    EXPECT_TRUE(pty.EchoAndLinesOn()) << c.before << testing::PrintToString(c.key);
  }
  // Nothing was written on any of these paths.
  EXPECT_TRUE(cli::WalletFile::Load(wallet_, "password1"));
}

TEST_F(TerminalTest, ManagerCreateOnTheTerminal) {
  PtySession pty([&] {
    cli::RunWalletCLI(wallet_);
    return 0;
  });
  ASSERT_TRUE(pty.WaitFor("  Set wallet password: "));
  pty.Send("tty-secret-1\r");
  ASSERT_TRUE(pty.WaitFor("  Confirm password:    "));
  pty.Send("tty-secret-1\r");
  ASSERT_TRUE(pty.WaitFor("Wallet created and encrypted."));
  EXPECT_EQ(ExitCode(pty.Wait()), 0);
  EXPECT_EQ(pty.Output().find("tty-secret-1"), std::string::npos);
  EXPECT_TRUE(pty.EchoAndLinesOn());
  EXPECT_TRUE(cli::WalletFile::Load(wallet_, "tty-secret-1"));
}

}  // namespace
}  // namespace murn
