// murn-node on a pseudo-terminal, as a newcomer types it: the command line's
// warnings come before the wizard, whose screen clear takes them away, and
// again under the start-up summary, where they stay on screen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kit/node_process.h"
#include "kit/pty_session.h"

namespace murn::kit {
namespace {

TEST(TerminalRun, MistypedOptionWarningsAreShownAgainUnderTheSummary) {
  ScratchDir dir("pty-run");
  const std::vector<std::string> args = {
      NodeBinaryPath(), "--regtest", "--datadir", dir / "data",
      "--rpc-port", "46071",
      "--rpcport", std::to_string(PickFreePort()), "--p2pport", std::to_string(PickFreePort()),
      "--explorerport", "0", "--connect"};
  PtySession pty([&] {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return 127;
  });
  const std::vector<std::string> warnings = {"[WARN] Unknown option ignored: --rpc-port",
                                             "[WARN] Unknown option ignored: 46071",
                                             "[WARN] Option --connect needs a value; ignored"};
  for (const std::string& w : warnings) ASSERT_TRUE(pty.WaitFor(w)) << pty.Output();
  ASSERT_TRUE(pty.WaitFor("Choice [1-4]: ")) << pty.Output();
  pty.Send("4\r");
  ASSERT_TRUE(pty.WaitFor("Save and continue? [y/n]: ")) << pty.Output();
  pty.Send("y\r");
  ASSERT_TRUE(pty.WaitFor("protect your mining key: ")) << pty.Output();
  pty.Send("pty run pass\r");
  ASSERT_TRUE(pty.WaitFor("Confirm passphrase: ")) << pty.Output();
  pty.Send("pty run pass\r");
  // The clear that takes the shown private key off the screen and scrollback.
  ASSERT_TRUE(pty.WaitFor("\033[3J", 60000)) << pty.Output();
  ASSERT_TRUE(pty.WaitFor("Press Ctrl+C to stop.", 60000)) << pty.Output();
  for (const std::string& w : warnings) EXPECT_TRUE(pty.WaitFor(w, 10000)) << w << "\n" << pty.Output();
  // Once under the summary, and no more.
  const std::string& screen = pty.Output();
  const std::string after = screen.substr(screen.find("Press Ctrl+C to stop."));
  for (const std::string& w : warnings) EXPECT_EQ(after.find(w), after.rfind(w)) << w;

  pty.Send("\x03");  // Ctrl+C
  const int status = pty.Wait(30000);
  ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << pty.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << pty.Output();
  EXPECT_NE(pty.Output().find("  Done."), std::string::npos) << pty.Output();
}

}  // namespace
}  // namespace murn::kit
