// The streams an interactive front end talks through. The wizard and the
// wallet manager take one of these, so tests can drive them with string
// streams; the process console is StdConsole().
#pragma once

#include <iosfwd>
#include <string>

namespace murn::cli {

struct Console {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  // `in` is the process's standard input, so terminal modes apply to it.
  bool terminal = false;
  // The last password read ended with CR; an LF right after it belongs to
  // the same Enter (CR LF input) and is skipped by the next read.
  bool last_read_ended_cr = false;
};

// std::cin, std::cout and std::cerr.
Console& StdConsole();

// One line without its LF into `line`, which keeps its capacity (reserve
// before a secret is read). False at end of input or on a read error, also
// when some characters came before the end (a partial last line counts as
// read only when it is not empty). An LF left over from a CR that ended
// the previous password read is skipped first.
bool ReadLine(Console& io, std::string& line);

// Echo off for the lifetime of the object, on standard input only, and only
// when `io` is the process console.
class EchoOff {
 public:
  explicit EchoOff(const Console& io);
  ~EchoOff();
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_;
};

}  // namespace murn::cli
