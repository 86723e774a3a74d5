// Reading of an HTTP request's header block for the RPC listener: where it
// ends, its fields, the announced body length and the bearer token check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murn {

struct HttpHeaderField {
  std::string name;   // as sent
  std::string value;  // leading blanks removed, the rest as sent
};

// Offset of the first CR LF CR LF at or after `from`, or npos.
size_t FindHeaderEnd(std::string_view text, size_t from = 0);

// The fields of the header block text[0, header_end): every line after the
// request line that holds a colon.
std::vector<HttpHeaderField> ParseHeaderFields(std::string_view text, size_t header_end);

// Value of the first field whose name matches case-insensitively.
std::optional<std::string> FieldValue(const std::vector<HttpHeaderField>& fields, std::string_view name);

// A Content-Length value read as an unsigned 32-bit number: leading white
// space skipped, digits up to the first non-digit, a leading minus giving the
// 32-bit complement. No digits or a value above 4,294,967,295 give 0.
uint32_t ParseContentLength(std::string_view value);

// True when exactly one Authorization field is present and its value is
// "Bearer " (scheme in any case) followed by exactly `token`. The token bytes
// are compared in constant time.
bool BearerTokenMatches(const std::vector<HttpHeaderField>& fields, const std::string& token);

}  // namespace murn
