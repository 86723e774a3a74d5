#include "cli/read_password.h"

#include <istream>
#include <ostream>
#include <utility>

#include "core/compat_terminal.h"
#include "core/secret.h"

namespace murn::cli {

std::optional<std::string> ReadPassword(const std::string& prompt, Console& io) {
  std::optional<compat::RawKeyMode> raw;
  std::optional<unsigned char> eof_key;
  // Keys are switched to raw before the prompt shows, so nothing typed after
  // it can be echoed.
  if (io.terminal) {
    raw.emplace();
    eof_key = raw->EofKey();
  }
  io.out << prompt << std::flush;

  std::string typed;
  typed.reserve(SECRET_RESERVE);
  bool skip_lf = io.last_read_ended_cr;
  io.last_read_ended_cr = false;
  for (;;) {
    // Read through the stream's buffer, so whatever else one read() brought
    // in stays there for the line reads that follow.
    int c = io.in.get();
    if (c == std::char_traits<char>::eof() || (eof_key && c == *eof_key && *eof_key != 0)) {
      Wipe(typed);
      io.out << "\n" << std::flush;
      return std::nullopt;
    }
    if (c == '\n' && skip_lf) {
      skip_lf = false;
      continue;
    }
    skip_lf = false;
    if (c == '\r' || c == '\n') {
      io.last_read_ended_cr = c == '\r';
      break;
    }
    if (c == 8 || c == 127) {
      if (!typed.empty()) {
        typed.back() = '\0';
        typed.pop_back();
        io.out << "\b \b" << std::flush;
      }
      continue;
    }
    if (c < 32) continue;
    AppendSecret(typed, static_cast<char>(c));
    io.out << '*' << std::flush;
  }
  io.out << "\n" << std::flush;
  return std::optional<std::string>(std::move(typed));
}

std::optional<std::string> ReadPassword(const std::string& prompt) { return ReadPassword(prompt, StdConsole()); }

}  // namespace murn::cli
