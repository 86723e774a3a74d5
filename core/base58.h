// Base58 and Base58Check text for addresses.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace murn {

inline constexpr char BASE58_ALPHABET[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Empty for the empty text and for any character outside the alphabet.
// Cost grows with the square of the length: callers facing outside input cap
// the length first.
Bytes Base58Decode(std::string_view text);
// True with version and payload set when the checksum holds; false leaves
// both untouched.
bool Base58CheckDecode(std::string_view text, uint8_t& version, Bytes& payload);
std::string Base58CheckEncode(uint8_t version, const Bytes& payload);

}  // namespace murn
