#include "explorer/rpc_reply.h"

#include <charconv>

namespace murn::explorer {

namespace {

constexpr char kResult[] = "\"result\":";
constexpr size_t kResultLen = sizeof(kResult) - 1;

// From `open` (an opening bracket) to its matching close, both included.
// Brackets inside string literals do not count.
std::string Balanced(const std::string& text, size_t open, char open_c, char close_c) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == open_c) {
      ++depth;
    } else if (c == close_c && --depth == 0) {
      return text.substr(open, i - open + 1);
    }
  }
  return text.substr(open);
}

}  // namespace

std::optional<std::string> ResultValue(const std::string& reply) {
  const size_t r = reply.find(kResult);
  const size_t e = reply.rfind(",\"error\"");
  if (r == std::string::npos || e == std::string::npos || e < r + kResultLen) return std::nullopt;
  return reply.substr(r + kResultLen, e - r - kResultLen);
}

std::optional<std::string> ResultObject(const std::string& reply) {
  const size_t r = reply.find(kResult);
  if (r == std::string::npos) return std::nullopt;
  const size_t open = reply.find('{', r + kResultLen);
  if (open == std::string::npos) return std::nullopt;
  return Balanced(reply, open, '{', '}');
}

std::optional<std::string> ResultArray(const std::string& reply) {
  const size_t r = reply.find(kResult);
  if (r == std::string::npos || r + kResultLen >= reply.size() || reply[r + kResultLen] != '[') return std::nullopt;
  return Balanced(reply, r + kResultLen, '[', ']');
}

std::optional<double> NumberAfter(const std::string& reply, const std::string& key_text) {
  const size_t k = reply.find(key_text);
  if (k == std::string::npos) return std::nullopt;
  size_t i = k + key_text.size();
  size_t end = reply.find_first_of(",}", i);
  if (end == std::string::npos) end = reply.size();
  while (i < end && (reply[i] == ' ' || reply[i] == '\t' || reply[i] == '\n' || reply[i] == '\r')) ++i;
  if (i < end && reply[i] == '+') ++i;
  double v = 0.0;
  auto res = std::from_chars(reply.data() + i, reply.data() + end, v, std::chars_format::general);
  if (res.ec != std::errc()) return 0.0;
  return v;
}

}  // namespace murn::explorer
