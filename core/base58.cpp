/*
 * Encodes bytes as base-58 text with leading zero bytes kept as leading zero digits, and adds or
 * checks a 4-byte Hash256d checksum for the Check forms. Both directions convert by repeated
 * multiply-and-add over a little-endian digit array, so the work grows with the square of the
 * length.
 */
#include "core/base58.h"

#include <algorithm>

#include "core/hash.h"

namespace murn {

namespace {

struct Base58Table {
  int8_t v[256];
  constexpr Base58Table() : v{} {
    for (auto& x : v) x = -1;
    // The table maps each alphabet character to its digit value and every other byte to -1.
    for (int i = 0; i < 58; ++i) v[static_cast<unsigned char>(BASE58_ALPHABET[i])] = static_cast<int8_t>(i);
  }
};
constexpr Base58Table TABLE;

}  // namespace

Bytes Base58Decode(std::string_view text) {
  if (text.empty()) return {};
  size_t zeros = 0;
  while (zeros < text.size() && text[zeros] == '1') ++zeros;
  Bytes le{0};  // little-endian value
  for (char ch : text) {
    int d = TABLE.v[static_cast<unsigned char>(ch)];
    if (d < 0) return {};
    uint32_t carry = static_cast<uint32_t>(d);
    for (auto& b : le) {
      // Multiplies the value so far by 58 and adds the digit: the digits 1 then 0 give 58.
      uint32_t value = uint32_t(b) * 58 + carry;
      b = static_cast<uint8_t>(value & 0xff);
      carry = value >> 8;
    }
    if (carry) le.push_back(static_cast<uint8_t>(carry));
  }
  // The value's own bytes, without the zero bytes in front of it.
  size_t top = le.size();
  while (top > 0 && le[top - 1] == 0) --top;
  Bytes out(zeros, 0);
  out.reserve(zeros + top);
  for (size_t i = top; i > 0; --i) out.push_back(le[i - 1]);
  return out;
}

bool Base58CheckDecode(std::string_view text, uint8_t& version, Bytes& payload) {
  Bytes raw = Base58Decode(text);
  // Too short to hold a version byte and a 4-byte checksum. An invalid character also lands here,
  // because decoding then returns empty.
  if (raw.size() < 5) return false;
  size_t body = raw.size() - 4;
  Bytes32 check = Hash256d(raw.data(), body);
  if (!std::equal(check.begin(), check.begin() + 4, raw.begin() + body)) return false;
  version = raw[0];
  payload.assign(raw.begin() + 1, raw.begin() + body);
  return true;
}

std::string Base58CheckEncode(uint8_t version, const Bytes& payload) {
  Bytes data;
  data.reserve(payload.size() + 5);
  data.push_back(version);
  AppendBytes(data, payload);
  Bytes32 check = Hash256d(data.data(), data.size());
  data.insert(data.end(), check.begin(), check.begin() + 4);

  size_t zeros = 0;
  while (zeros < data.size() && data[zeros] == 0) ++zeros;
  std::vector<uint8_t> digits{0};  // little-endian base-58 digits
  for (uint8_t byte : data) {
    uint32_t carry = byte;
    for (auto& d : digits) {
      // Multiplies the base-58 number by 256 and adds the byte. For bytes 01 00 the first byte
      // gives digits [1]; the second gives 256, split into 24 with a carry of 4, so the digits
      // become [24, 4] and print as 4 then 24.
      uint32_t value = uint32_t(d) * 256 + carry;
      d = static_cast<uint8_t>(value % 58);
      carry = value / 58;
    }
    while (carry) {
      digits.push_back(static_cast<uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  size_t top = digits.size();
  while (top > 0 && digits[top - 1] == 0) --top;
  std::string out(zeros, '1');
  for (size_t i = top; i > 0; --i) out.push_back(BASE58_ALPHABET[digits[i - 1]]);
  return out;
}

}  // namespace murn
