// Lowercase hex in stored byte order; no byte is ever reversed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace murn {

std::string BytesToHex(const uint8_t* data, size_t len);
inline std::string BytesToHex(const Bytes& b) { return BytesToHex(b.data(), b.size()); }
std::string HashToHex(const Bytes32& hash);

// Lenient: reads min(even length, 64) characters, a bad digit reads as a zero
// nibble, and it never fails. Callers that must tell malformed text from a
// real hash use TryParseHash.
Bytes32 HexToHash(std::string_view text);

// Strict readers: even length, digits of either case, nothing else.
std::optional<Bytes> TryParseHex(std::string_view text);
// Exactly 64 hex digits.
std::optional<Bytes32> TryParseHash(std::string_view text);
// Exactly 2n hex digits of either case into out[0..n); false otherwise, with
// out partly written. No other buffer holds the bytes (for secrets).
bool ParseHexInto(std::string_view text, uint8_t* out, size_t n);

}  // namespace murn
