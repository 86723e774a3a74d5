// Colour only for people at a terminal: output that goes to a file, a pipe
// or a service manager's log gets the same text without ANSI escapes.
#pragma once

#include <mutex>
#include <ostream>
#include <streambuf>

namespace murn::compat {

// Colour escapes are wanted on `fd`: it is a terminal and NO_COLOR is not set.
bool ColourWanted(int fd);

// Passes text on to another buffer with every ANSI escape sequence (CSI
// "ESC [ ... final", and two-byte "ESC x") removed. Unbuffered and locked,
// so threads that print at once through one stream stay as safe as with the
// buffer it wraps.
class AnsiStrippingBuf : public std::streambuf {
 public:
  explicit AnsiStrippingBuf(std::streambuf* target) : target_(target) {}

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  enum class State { Text, Escape, Csi };
  // Under mutex_: the character that passes, or none.
  bool Keep(char c);

  std::streambuf* target_;
  std::mutex mutex_;
  State state_ = State::Text;
};

// Once per process, before other threads start: std::cout and std::cerr
// strip escapes unless colour is wanted on standard output or standard
// error respectively. The buffers stay in place until the process ends, so
// no late printer ever meets a buffer being swapped.
void StripColourWhereNoTerminal();

}  // namespace murn::compat
