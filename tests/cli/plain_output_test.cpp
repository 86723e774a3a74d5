// Colour escapes only for a terminal without NO_COLOR: the stripping
// buffer, and what the process streams do on a terminal, with NO_COLOR, and
// on a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "cli/colors.h"
#include "core/plain_output.h"
#include "kit/pty_session.h"

namespace murn {
namespace {

std::string Stripped(const std::string& text, bool char_by_char = false) {
  std::ostringstream target;
  compat::AnsiStrippingBuf buf(target.rdbuf());
  std::ostream os(&buf);
  if (char_by_char) {
    for (char c : text) os.put(c);
  } else {
    os << text;
  }
  os.flush();
  return target.str();
}

TEST(PlainOutput, EscapesAreRemovedAndTextKept) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(cli::GREEN) + "  [OK] " + cli::RESET + "RPC server listening\n", "  [OK] RPC server listening\n"},
      {std::string("  Miner key:  ") + cli::GOLD + "M1abc" + cli::RESET + "\n", "  Miner key:  M1abc\n"},
      {"\033[H\033[2J\033[3Jafter", "after"},
      {"a\033[1;31;40mb\033[0m\033[Kc", "abc"},
      {"x\033cy", "xy"},                  // a two-byte sequence
      {"plain \u2014 text\t[1]\n", "plain \u2014 text\t[1]\n"},
      {"[not an escape]", "[not an escape]"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(Stripped(in), out) << testing::PrintToString(in);
    EXPECT_EQ(Stripped(in, true), out) << testing::PrintToString(in);
  }
}

// The child prints one coloured line through std::cout as main sets it up.
int PrintColouredLine() {
  compat::StripColourWhereNoTerminal();
  std::cout << cli::GREEN << "  [OK] " << cli::RESET << "ready\n" << std::flush;
  return 0;
}

TEST(PlainOutput, ColourOnlyOnATerminalWithoutNoColor) {
  {
    kit::PtySession pty([] {
      unsetenv("NO_COLOR");
      return PrintColouredLine();
    });
    ASSERT_EQ(pty.Wait(), 0);
    EXPECT_NE(pty.Output().find("\033[32m  [OK] \033[0mready"), std::string::npos) << pty.Output();
  }
  {
    kit::PtySession pty([] {
      setenv("NO_COLOR", "1", 1);
      return PrintColouredLine();
    });
    ASSERT_EQ(pty.Wait(), 0);
    EXPECT_NE(pty.Output().find("  [OK] ready"), std::string::npos) << pty.Output();
    EXPECT_EQ(pty.Output().find('\033'), std::string::npos) << pty.Output();
  }
  {
    // Standard output a pipe, on the same terminal otherwise.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    kit::PtySession pty([&] {
      unsetenv("NO_COLOR");
      close(fds[0]);
      dup2(fds[1], STDOUT_FILENO);
      return PrintColouredLine();
    });
    close(fds[1]);
    ASSERT_EQ(pty.Wait(), 0);
    std::string piped;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) piped.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(piped, "  [OK] ready\n");
  }
}

}  // namespace
}  // namespace murn
