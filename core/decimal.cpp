/*
 * Reads unsigned decimals, checking for overflow against a ceiling the caller gives. ParseDecimal
 * needs the digits to fill the whole text; ParseLeadingDecimal stops at the first non-digit.
 */
#include "core/decimal.h"

namespace murn {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads digits until the first other character; empty past `max`.
std::optional<uint64_t> ReadDigits(std::string_view text, uint64_t max, size_t& used) {
  uint64_t n = 0;
  used = 0;
  for (char c : text) {
    if (!IsDigit(c)) break;
    const auto d = static_cast<uint64_t>(c - '0');
    // Tests n*10+d <= max without overflowing. With max 255 and n 25, d 6 fails since 25 >
    // (255-6)/10 = 24, while d 5 passes.
    if (d > max || n > (max - d) / 10) return std::nullopt;
    n = n * 10 + d;
    ++used;
  }
  return n;
}

}  // namespace

std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  size_t used = 0;
  const auto n = ReadDigits(text, max, used);
  if (!n || used != text.size()) return std::nullopt;
  return n;
}

std::optional<uint64_t> ParseLeadingDecimal(std::string_view text, uint64_t max) {
  if (text.empty() || !IsDigit(text[0])) return std::nullopt;
  size_t used = 0;
  return ReadDigits(text, max, used);
}

}  // namespace murn
