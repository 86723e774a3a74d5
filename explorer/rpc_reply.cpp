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

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::optional<uint32_t> Hex4(const std::string& t, size_t at) {
  if (at + 4 > t.size()) return std::nullopt;
  uint32_t v = 0;
  auto res = std::from_chars(t.data() + at, t.data() + at + 4, v, 16);
  if (res.ec != std::errc() || res.ptr != t.data() + at + 4) return std::nullopt;
  return v;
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

std::optional<std::string> ReadJsonString(const std::string& text, size_t pos, size_t* end) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  std::string out;
  for (size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      if (end) *end = i + 1;
      return out;
    }
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= text.size()) return std::nullopt;
    switch (text[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hi = Hex4(text, i + 1);
        if (!hi) return std::nullopt;
        i += 4;
        uint32_t cp = *hi;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 2 >= text.size() || text[i + 1] != '\\' || text[i + 2] != 'u') return std::nullopt;
          auto lo = Hex4(text, i + 3);
          if (!lo || *lo < 0xDC00 || *lo > 0xDFFF) return std::nullopt;
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::nullopt;
        }
        AppendUtf8(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace murn::explorer
