/*
 * Turns strings, doubles and base-unit amounts into JSON-ready text. It escapes strings, formats
 * doubles in fixed point without ever failing, and writes coin amounts with eight decimals.
 */
#include "ledgers/json_text.h"

#include <charconv>
#include <cmath>

namespace murn {

std::string JsonEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += ch;
        }
    }
  }
  return out;
}

std::string FormatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 17) decimals = 17;
  // NaN and infinities have no fixed form, so they print as zero.
  if (!std::isfinite(value)) value = 0.0;
  // Enough for the 309 integer digits of the largest double plus the fraction.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

// Example: 123456789 units give "1.23456789" and 5 give "0.00000005"; the fraction is always
// padded to eight digits.
std::string FormatUnits8(uint64_t units) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, units / 100'000'000);
  std::string out(buf, res.ptr);
  uint64_t frac = units % 100'000'000;
  char digits[8];
  for (int i = 7; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  out += '.';
  out.append(digits, 8);
  return out;
}

}  // namespace murn
