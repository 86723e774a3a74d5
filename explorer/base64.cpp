/*
 * Decodes Base64 by mapping each alphabet character to six bits and shifting them into an
 * accumulator. A byte is emitted whenever eight bits are ready. The lookup table is built once and
 * marks every other character as skipped.
 */
#include "explorer/base64.h"

#include <array>
#include <cstdint>

namespace murn::explorer {

std::string base64_decode(const std::string& text) {
  static const std::array<int8_t, 256> kValue = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return v;
  }();
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int8_t v = kValue[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // Example: two characters give 12 bits, so one byte is emitted and 4 bits are carried forward.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace murn::explorer
