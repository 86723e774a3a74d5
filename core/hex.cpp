/*
 * Converts between bytes and hex text through one nibble reader that takes either case and answers
 * -1 for anything else. Writers always emit lowercase; readers differ only in how they treat a bad
 * length or digit.
 */
#include "core/hex.h"

namespace murn {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string BytesToHex(const uint8_t* data, size_t len) {
  std::string out(len * 2, '0');
  for (size_t i = 0; i < len; ++i) {
    // High nibble first: 0xA5 becomes "a5".
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0f];
  }
  return out;
}

bool ParseHexInto(std::string_view text, uint8_t* out, size_t n) {
  // The length is checked before any byte is written, so a wrong length leaves out untouched.
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int hi = Nibble(text[2 * i]);
    const int lo = Nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

std::string HashToHex(const Bytes32& hash) { return BytesToHex(hash.data(), hash.size()); }

Bytes32 HexToHash(std::string_view text) {
  Bytes32 out{};
  // Drops a trailing odd character: 65 characters read as 64, and 3 read as 2 (one byte).
  size_t n = text.size() & ~size_t{1};
  if (n > 64) n = 64;
  for (size_t i = 0; i < n; i += 2) {
    int hi = Nibble(text[i]);
    int lo = Nibble(text[i + 1]);
    // Positions never read stay zero, so "ab" gives 0xab followed by 31 zero bytes.
    out[i / 2] = static_cast<uint8_t>((hi < 0 ? 0 : hi) << 4 | (lo < 0 ? 0 : lo));
  }
  return out;
}

std::optional<Bytes> TryParseHex(std::string_view text) {
  // Empty text passes and yields an empty buffer.
  if (text.size() % 2) return std::nullopt;
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = Nibble(text[2 * i]);
    int lo = Nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<Bytes32> TryParseHash(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  auto bytes = TryParseHex(text);
  if (!bytes) return std::nullopt;
  Bytes32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace murn
