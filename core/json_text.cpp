/*
 * Turns raw bytes and numbers into JSON text that does not depend on the locale. JsonEscape walks
 * the input one byte at a time. It sends ASCII bytes through a switch of escapes and hands each
 * byte at or above 0x80 to Utf8SequenceAt. That helper either accepts a whole well-formed sequence
 * or says how many bytes one U+FFFD replaces. FormatFixed and FormatUnits8 rely on std::to_chars,
 * which ignores the locale. IsValidUtf8 is a separate strict check that decodes each code point
 * and tests its value.
 */
#include "core/json_text.h"

#include <charconv>
#include <cmath>

namespace murn {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0
// with `bad` set to the bytes one U+FFFD stands for: the maximal subpart of
// a sequence that cannot be completed.
size_t Utf8SequenceAt(std::string_view text, size_t i, size_t& bad) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
  }
  // bad starts at 1, so a bad lead byte costs one replacement, and each accepted continuation byte
  // raises it. For E2 82 'A': len is 3, 0x82 passes and sets bad to 2, then 'A' fails, so two
  // bytes become one U+FFFD and 'A' is read afresh.
  bad = 1;
  if (len == 0) return 0;  // a continuation byte, C0, C1 or F5-FF
  for (size_t k = 1; k < len; ++k) {
    // A sequence cut off by the end of the text is ill-formed too; bad then covers only the bytes
    // that are there.
    if (i + k >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t bad = 0;
      const size_t len = Utf8SequenceAt(text, i, bad);
      if (len == 0) {
        // The replacement is written as an escape, so only well-formed input bytes above 0x7F ever
        // reach the output.
        out += "\\ufffd";
        i += bad;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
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
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string FormatFixed(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  // The clamp keeps the result within the buffer, e.g. 2.4 with -3 decimals is written as "2".
  if (decimals > 17) decimals = 17;
  if (!std::isfinite(value)) value = 0.0;
  // Enough for the 309 integer digits of the largest double plus the fraction.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // If to_chars still fails, the answer is a bare "0" without decimals.
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

std::string FormatUnits8(uint64_t units) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, units / 100'000'000);
  std::string out(buf, res.ptr);
  // The fraction is always eight digits with leading zeros: 5 units gives "0" plus ".00000005".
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

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // A lone continuation byte (10xxxxxx) and the bytes F8 to FF match no branch and fail here.
    if ((b & 0xE0) == 0xC0) {
      len = 2;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (s.size() - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // These are the smallest code points each length may carry; below them is an overlong form.
    // For example, C0 80 decodes to 0, which is less than 0x80. F5 80 80 80 passes the masks but
    // decodes to 0x140000, which is past 0x10FFFF.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace murn
