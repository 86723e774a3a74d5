// Unsigned decimal readers for text from files, peers and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace murn {

// ASCII digits only, at least one, and at most `max`.
std::optional<uint64_t> ParseDecimal(std::string_view text, uint64_t max = UINT64_MAX);

// The number the text begins with, read up to its first non-digit; empty
// when it does not begin with a digit or the number passes `max`.
std::optional<uint64_t> ParseLeadingDecimal(std::string_view text, uint64_t max = UINT64_MAX);

}  // namespace murn
