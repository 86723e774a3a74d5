#include "core/compat_terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace murn::compat {

namespace {

// What the signal handlers restore: the settings of the outermost guard.
// Written only outside signal context, with the flag cleared while the
// settings change.
termios g_outer_settings{};
volatile sig_atomic_t g_outer_valid = 0;
int g_guard_depth = 0;

void RestoreOnSignal(int sig) {
  if (g_outer_valid) tcsetattr(STDIN_FILENO, TCSANOW, &g_outer_settings);
  // SA_RESETHAND put back the default action; the raised signal is delivered
  // when this handler returns.
  raise(sig);
}

}  // namespace

struct TerminalGuard::Saved {
  termios settings;
};

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

TerminalGuard::TerminalGuard() {
  termios t{};
  if (!StdinIsTerminal() || tcgetattr(STDIN_FILENO, &t) != 0) return;
  saved_ = new Saved{t};
  if (g_guard_depth++ == 0) {
    g_outer_valid = 0;
    g_outer_settings = t;
    g_outer_valid = 1;
  }
}

TerminalGuard::~TerminalGuard() {
  if (!saved_) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_->settings);
  if (--g_guard_depth == 0) g_outer_valid = 0;
  delete saved_;
}

RawKeyMode::RawKeyMode() {
  termios t{};
  if (!StdinIsTerminal() || tcgetattr(STDIN_FILENO, &t) != 0) return;
  eof_key_ = static_cast<unsigned char>(t.c_cc[VEOF]);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  t.c_lflag |= ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

RawKeyMode::~RawKeyMode() = default;

void InstallTerminalRestoreHandlers() {
  struct sigaction sa {};
  sa.sa_handler = RestoreOnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace murn::compat
