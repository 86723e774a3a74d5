/*
 * Removes ANSI escape sequences from standard output and error when colour is not wanted there.
 * StripColourWhereNoTerminal wraps each stream's buffer in an AnsiStrippingBuf that forwards to
 * the old buffer. Single-character and bulk writes both pass every byte through the same Keep
 * state machine under one mutex, so a sequence split across writes is still removed.
 */
#include "core/plain_output.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>

namespace murn::compat {

bool ColourWanted(int fd) { return ::isatty(fd) == 1 && std::getenv("NO_COLOR") == nullptr; }

bool AnsiStrippingBuf::Keep(char c) {
  switch (state_) {
    case State::Text:
      if (c == '\033') {
        state_ = State::Escape;
        return false;
      }
      return true;
    case State::Escape:
      // Example: for "\033[31m", ESC enters Escape, '[' enters Csi, '3' and '1' stay there, and
      // 'm' (0x6D) returns to Text, so all five bytes are dropped. The byte after ESC is dropped
      // even when it is not '['.
      state_ = c == '[' ? State::Csi : State::Text;
      return false;
    case State::Csi:
      // Parameter and intermediate bytes (0x20-0x3F) run on; a final byte
      // ends the sequence, as does anything outside the range, dropped too.
      if (c < 0x20 || c > 0x3F) state_ = State::Text;
      return false;
  }
  return true;
}

AnsiStrippingBuf::int_type AnsiStrippingBuf::overflow(int_type ch) {
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  std::lock_guard lock(mutex_);
  const char c = traits_type::to_char_type(ch);
  if (!Keep(c)) return ch;
  return target_->sputc(c) == traits_type::eof() ? traits_type::eof() : ch;
}

std::streamsize AnsiStrippingBuf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lock(mutex_);
  std::streamsize run_start = 0;
  for (std::streamsize i = 0; i < n; ++i) {
    if (Keep(s[i])) continue;
    // On a short write, the count returned is where the unwritten run began, not the number of
    // bytes the target took.
    if (i > run_start && target_->sputn(s + run_start, i - run_start) != i - run_start) return run_start;
    run_start = i + 1;
  }
  if (n > run_start && target_->sputn(s + run_start, n - run_start) != n - run_start) return run_start;
  return n;
}

int AnsiStrippingBuf::sync() {
  std::lock_guard lock(mutex_);
  return target_->pubsync();
}

void StripColourWhereNoTerminal() {
  // Reachable through these statics for the process's life, never freed.
  static AnsiStrippingBuf* out = nullptr;
  static AnsiStrippingBuf* err = nullptr;
  // The static guard means a repeated call leaves an already wrapped stream alone.
  if (!out && !ColourWanted(STDOUT_FILENO)) {
    out = new AnsiStrippingBuf(std::cout.rdbuf());
    std::cout.rdbuf(out);
  }
  if (!err && !ColourWanted(STDERR_FILENO)) {
    err = new AnsiStrippingBuf(std::cerr.rdbuf());
    std::cerr.rdbuf(err);
  }
}

}  // namespace murn::compat
