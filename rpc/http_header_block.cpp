/*
 * Splits an HTTP request's header block into fields and reads two of them: the body length and the
 * bearer token. FindHeaderEnd locates the blank line, and ParseHeaderFields cuts the text before
 * it into name/value pairs. FieldValue, ParseContentLength and BearerTokenMatches then work on
 * that list. Name matching folds only ASCII letters, through Lower.
 */
#include "rpc/http_header_block.h"

namespace murn {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

size_t FindHeaderEnd(std::string_view text, size_t from) {
  // A start past the end gives npos instead of searching.
  if (from > text.size()) return std::string_view::npos;
  return text.find("\r\n\r\n", from);
}

std::vector<HttpHeaderField> ParseHeaderFields(std::string_view text, size_t header_end) {
  std::vector<HttpHeaderField> fields;
  if (header_end > text.size()) header_end = text.size();
  std::string_view block = text.substr(0, header_end);
  size_t pos = block.find("\r\n");
  if (pos == std::string_view::npos) return fields;  // request line only
  pos += 2;
  // The `<=` lets the last line be read; it has no CR LF of its own because header_end cuts before
  // it. After that line, pos passes the end and the loop stops.
  while (pos <= block.size()) {
    size_t eol = block.find("\r\n", pos);
    if (eol == std::string_view::npos) eol = block.size();
    std::string_view line = block.substr(pos, eol - pos);
    // Lines without a colon are skipped. The name is kept untrimmed, and the value keeps its
    // trailing blanks.
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      size_t v = colon + 1;
      while (v < line.size() && (line[v] == ' ' || line[v] == '\t')) ++v;
      fields.push_back({std::string(line.substr(0, colon)), std::string(line.substr(v))});
    }
    pos = eol + 2;
  }
  return fields;
}

std::optional<std::string> FieldValue(const std::vector<HttpHeaderField>& fields, std::string_view name) {
  for (const auto& f : fields)
    if (EqualsIgnoreCase(f.name, name)) return f.value;
  return std::nullopt;
}

uint32_t ParseContentLength(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && IsCSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  uint64_t n = 0;
  size_t digits = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i, ++digits) {
    n = n * 10 + static_cast<uint64_t>(value[i] - '0');
    // Checked after each digit, so n is at most 0xFFFFFFFF before the next multiply and never
    // overflows 64 bits.
    if (n > 0xFFFFFFFFull) return 0;
  }
  if (digits == 0) return 0;
  auto v = static_cast<uint32_t>(n);
  // "-5" gives 4,294,967,291.
  return negative ? static_cast<uint32_t>(0u - v) : v;
}

bool BearerTokenMatches(const std::vector<HttpHeaderField>& fields, const std::string& token) {
  const HttpHeaderField* auth = nullptr;
  for (const auto& f : fields) {
    if (!EqualsIgnoreCase(f.name, "authorization")) continue;
    if (auth) return false;  // more than one
    auth = &f;
  }
  if (!auth || token.empty()) return false;
  const std::string& v = auth->value;
  constexpr std::string_view kScheme = "bearer ";
  // The exact length check also ensures that v[6] exists, since a non-empty token makes v at least
  // 8 bytes long.
  if (v.size() != kScheme.size() + token.size()) return false;
  if (!EqualsIgnoreCase(std::string_view(v).substr(0, 6), kScheme.substr(0, 6)) || v[6] != ' ') return false;
  unsigned char diff = 0;
  // Every byte is XORed into diff without an early exit, so the loop's time does not depend on
  // where a mismatch lies.
  for (size_t i = 0; i < token.size(); ++i)
    diff |= static_cast<unsigned char>(v[kScheme.size() + i] ^ token[i]);
  return diff == 0;
}

}  // namespace murn
