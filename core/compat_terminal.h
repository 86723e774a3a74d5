// Terminal control for interactive prompts: a guard that puts the terminal
// back as it found it, a key-by-key input mode for password reads, and
// signal handlers that restore the terminal before the process dies.
#pragma once

#include <optional>

namespace murn::compat {

// Standard input is a terminal.
bool StdinIsTerminal();

// Saves the terminal settings of standard input on construction and puts
// them back on destruction, whatever path leaves the scope (exceptions
// included). Guards nest; the outermost one's settings are also what the
// handlers of InstallTerminalRestoreHandlers restore. Does nothing when
// standard input is not a terminal.
class TerminalGuard {
 public:
  TerminalGuard();
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

 private:
  struct Saved;
  Saved* saved_ = nullptr;
};

// Key-by-key reads while alive: no line editing, no echo, one byte at a time
// (VMIN 1, VTIME 0). Signal keys (C-c) keep working. Switching is immediate
// (TCSANOW) so typed-ahead input is kept. Does nothing when standard input is
// not a terminal.
class RawKeyMode {
 public:
  RawKeyMode();
  ~RawKeyMode();
  RawKeyMode(const RawKeyMode&) = delete;
  RawKeyMode& operator=(const RawKeyMode&) = delete;

  // The terminal's end-of-input key (VEOF, normally C-d), which arrives as a
  // plain byte in this mode; none when standard input is not a terminal.
  std::optional<unsigned char> EofKey() const { return eof_key_; }

 private:
  TerminalGuard guard_;
  std::optional<unsigned char> eof_key_;
};

// SIGINT, SIGTERM and SIGHUP restore the settings saved by the outermost live
// TerminalGuard, then kill the process with the signal's default action.
// For interactive modes that have no stop handler of their own.
void InstallTerminalRestoreHandlers();

}  // namespace murn::compat
