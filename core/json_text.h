// Pieces of JSON text shared by the ledgers, the node, the RPC service and
// the explorer: the one string escaper every JSON text goes through, and
// numbers that never go through the C locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace murn {

// The body of a JSON string (without the quotes): " \ TAB LF CR as their
// two-character escapes, every other byte below 0x20 as \u00xx, each
// ill-formed UTF-8 sequence (its maximal subpart, as Unicode recommends) as
// one escaped U+FFFD, well-formed UTF-8 unchanged. The text written is
// therefore always UTF-8 that strict readers take.
std::string JsonEscape(std::string_view text);
// Strict UTF-8: no overlong forms, no encoded surrogates, nothing past
// U+10FFFF.
bool IsValidUtf8(std::string_view s);
// `value` in fixed notation with `decimals` digits behind the point (0 to
// 17); a value that is not finite is written as 0 in the same form, since
// JSON has no text for it.
std::string FormatFixed(double value, int decimals);
// Integer 1e-8 units as an exact 8-decimal number: 150000000 -> "1.50000000".
std::string FormatUnits8(uint64_t units);

}  // namespace murn
