// A strict JSON well-formedness check for answers the tests cannot compare
// byte for byte.
#pragma once

#include <cstddef>
#include <cctype>
#include <string_view>

namespace murn::explorer::testing {

// Recursive-descent validator in which i_ is the read position shared by every helper. Each helper
// moves i_ past what it accepts and returns false at the first error without restoring i_, which
// is fine because any failure ends the whole check.
class JsonCheck {
 public:
  // Exactly one value with only JSON whitespace around it is accepted. For "{} x" the value
  // parses, but the final position check fails.
  static bool Valid(std::string_view text) {
    JsonCheck c(text);
    c.Blank();
    if (!c.Value(0)) return false;
    c.Blank();
    return c.i_ == text.size();
  }

 private:
  explicit JsonCheck(std::string_view t) : t_(t) {}
  bool At(char c) const { return i_ < t_.size() && t_[i_] == c; }
  void Blank() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool Literal(std::string_view w) {
    if (t_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }
  bool String() {
    if (!At('"')) return false;
    for (++i_; i_ < t_.size(); ++i_) {
      const unsigned char c = static_cast<unsigned char>(t_[i_]);
      // Returns after stepping past the closing quote, so the caller continues behind the string.
      if (c == '"') return ++i_, true;
      // Raw bytes below 0x20 are rejected; bytes from 0x80 up pass unchecked.
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++i_ >= t_.size()) return false;
        const char e = t_[i_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            if (++i_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[i_]))) return false;
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
      }
    }
    return false;
  }
  // Follows the JSON number grammar. A leading "0" ends the integer part, so for "01" it accepts
  // "0" and the caller then fails on the "1". A lone "-" fails in Digits.
  bool Number() {
    const size_t start = i_;
    if (At('-')) ++i_;
    if (At('0')) {
      ++i_;
    } else {
      if (!Digits()) return false;
    }
    if (At('.')) {
      ++i_;
      if (!Digits()) return false;
    }
    if (At('e') || At('E')) {
      ++i_;
      if (At('+') || At('-')) ++i_;
      if (!Digits()) return false;
    }
    // Any path reaching here has consumed at least one digit, so this is true whenever the earlier
    // checks passed.
    return i_ > start;
  }
  bool Digits() {
    const size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return i_ > start;
  }
  bool Value(int depth) {
    // More than 64 levels of nesting fail, which bounds the recursion depth.
    if (depth > 64) return false;
    Blank();
    if (At('{')) {
      ++i_;
      Blank();
      // Only an empty object may close right after "{". After a comma another member must follow,
      // so a trailing comma fails in String.
      if (At('}')) return ++i_, true;
      while (true) {
        Blank();
        if (!String()) return false;
        Blank();
        if (!At(':')) return false;
        ++i_;
        if (!Value(depth + 1)) return false;
        Blank();
        if (At('}')) return ++i_, true;
        if (!At(',')) return false;
        ++i_;
      }
    }
    if (At('[')) {
      ++i_;
      Blank();
      if (At(']')) return ++i_, true;
      while (true) {
        if (!Value(depth + 1)) return false;
        Blank();
        if (At(']')) return ++i_, true;
        if (!At(',')) return false;
        ++i_;
      }
    }
    if (At('"')) return String();
    if (At('t')) return Literal("true");
    if (At('f')) return Literal("false");
    if (At('n')) return Literal("null");
    // Anything else, including the end of the text, goes to Number, which rejects it.
    return Number();
  }

  std::string_view t_;
  size_t i_ = 0;
};

}  // namespace murn::explorer::testing
