/*
 * Pulls pieces out of JSON-RPC reply text by string search rather than a full parse: the result as
 * raw text, object or array, a number or string following a key text, and the objects of an array.
 * ClosingOf finds the matching bracket while skipping string literals, and Balanced and
 * ObjectsAfter cut text with it. Every search takes the first occurrence of its key text, so a key
 * text that also appears earlier in the reply is matched there. A missing key gives nullopt or an
 * empty list.
 */
#include "explorer/rpc_reply.h"

#include <charconv>

#include "rpc/rpc_request.h"

namespace murn::explorer {

namespace {

constexpr char kResult[] = "\"result\":";
// Length without the terminating null, so it equals the nine characters matched.
constexpr size_t kResultLen = sizeof(kResult) - 1;

// The position of the bracket closing the one at `open`; npos when it never
// closes. Brackets inside string literals do not count.
size_t ClosingOf(const std::string& text, size_t open, char open_c, char close_c) {
  // The caller passes the opening bracket's position, so depth becomes 1 at once and returns to 0
  // only at its partner.
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == open_c) {
      ++depth;
    } else if (c == close_c && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

// From `open` to its matching close, both included, or to the end.
std::string Balanced(const std::string& text, size_t open, char open_c, char close_c) {
  const size_t close = ClosingOf(text, open, open_c, close_c);
  // A bracket that never closes yields everything to the end of the text.
  return close == std::string::npos ? text.substr(open) : text.substr(open, close - open + 1);
}

}  // namespace

std::optional<std::string> ResultValue(const std::string& reply) {
  const size_t r = reply.find(kResult);
  // The result is the text between the first "result": and the last ,"error". For
  // {"result":5,"error":null} r is 1, e is 11 and the text taken is "5".
  const size_t e = reply.rfind(",\"error\"");
  // An error member placed before the result gives nullopt.
  if (r == std::string::npos || e == std::string::npos || e < r + kResultLen) return std::nullopt;
  return reply.substr(r + kResultLen, e - r - kResultLen);
}

std::optional<std::string> ResultObject(const std::string& reply) {
  const size_t r = reply.find(kResult);
  if (r == std::string::npos) return std::nullopt;
  // The first brace anywhere after the key is taken, whatever value the result holds.
  const size_t open = reply.find('{', r + kResultLen);
  if (open == std::string::npos) return std::nullopt;
  return Balanced(reply, open, '{', '}');
}

std::optional<std::string> ResultArray(const std::string& reply) {
  const size_t r = reply.find(kResult);
  // The array must start right after the colon: any whitespace there gives nullopt.
  if (r == std::string::npos || r + kResultLen >= reply.size() || reply[r + kResultLen] != '[') return std::nullopt;
  return Balanced(reply, r + kResultLen, '[', ']');
}

std::optional<double> NumberAfter(const std::string& reply, const std::string& key_text) {
  const size_t k = reply.find(key_text);
  if (k == std::string::npos) return std::nullopt;
  size_t i = k + key_text.size();
  // The number ends at the first comma or closing brace after the key, or at the end of the text.
  size_t end = reply.find_first_of(",}", i);
  if (end == std::string::npos) end = reply.size();
  while (i < end && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\n' || reply[i] == '\r')) ++i;
  // std::from_chars rejects a leading '+', so it is skipped here.
  if (i < end && reply[i] == '+') ++i;
  double v = 0.0;
  auto res = std::from_chars(reply.data() + i, reply.data() + end, v, std::chars_format::general);
  // A key whose value does not parse, such as null, gives 0.0 rather than nullopt. Text after a
  // parsed prefix is ignored.
  if (res.ec != std::errc()) return 0.0;
  return v;
}

std::optional<std::string> StringAfter(const std::string& text, const std::string& key_text) {
  const size_t k = text.find(key_text);
  if (k == std::string::npos) return std::nullopt;
  size_t i = k + key_text.size();
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  // The value must be a string literal; any other value gives nullopt.
  if (i >= text.size() || text[i] != '"') return std::nullopt;
  return ReadJsonString(text, i);
}

std::vector<std::string> ObjectsAfter(const std::string& text, const std::string& key_text) {
  std::vector<std::string> out;
  const size_t k = text.find(key_text);
  if (k == std::string::npos) return out;
  // The key text is expected to end with '[' (for example "\"blocks\":["), since its last
  // character is taken as the array's opening bracket. An array that never closes leaves array_end
  // at npos, and the scan runs to the end.
  const size_t array_end = ClosingOf(text, k + key_text.size() - 1, '[', ']');
  size_t i = k + key_text.size();
  while (i < text.size() && i < array_end) {
    const size_t open = text.find('{', i);
    if (open == std::string::npos || open >= array_end) break;
    const size_t close = ClosingOf(text, open, '{', '}');
    if (close == std::string::npos) break;
    out.push_back(text.substr(open, close - open + 1));
    // Scanning resumes after each object's close, so objects nested inside one stay part of it and
    // are not listed on their own.
    i = close + 1;
  }
  return out;
}

}  // namespace murn::explorer
