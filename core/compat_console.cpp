#include "core/compat_console.h"

#include <termios.h>
#include <unistd.h>

namespace murn::compat {

namespace {

void SetEcho(bool on) {
  if (!isatty(STDIN_FILENO)) return;
  termios t{};
  if (tcgetattr(STDIN_FILENO, &t) != 0) return;
  if (on)
    t.c_lflag |= ECHO;
  else
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // TCSANOW: TCSAFLUSH would throw away what the user already typed.
  tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

}  // namespace

void ConsoleEchoOff() { SetEcho(false); }
void ConsoleEchoOn() { SetEcho(true); }

}  // namespace murn::compat
