#include "rpc/rpc_request.h"

#include <cstring>
#include <optional>

namespace murn {

namespace {

struct Member {
  bool quoted = false;
  std::string value;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Index of the quote that closes a string whose first character is at
// `start`, stepping over the character behind every backslash; `end` when the
// string is not closed before `end`.
size_t ClosingQuote(const std::string& text, size_t start, size_t end) {
  size_t j = start;
  while (j < end) {
    if (text[j] == '"') return j;
    j += text[j] == '\\' ? 2 : 1;
  }
  return end;
}

std::optional<Member> Lookup(const std::string& text, const char* key) {
  std::string quoted_key = std::string("\"") + key + "\"";
  size_t pos = text.find(quoted_key);
  if (pos == std::string::npos) return std::nullopt;
  size_t colon = text.find(':', pos + quoted_key.size());
  if (colon == std::string::npos) return std::nullopt;
  size_t i = text.find_first_not_of(" \t\n\r", colon + 1);
  if (i == std::string::npos) return std::nullopt;
  Member m;
  if (text[i] == '"') {
    m.quoted = true;
    size_t close = ClosingQuote(text, i + 1, text.size());
    m.value = text.substr(i + 1, close - (i + 1));
  } else {
    size_t end = text.find_first_of(",}\n", i);
    if (end == std::string::npos) end = text.size();
    m.value = text.substr(i, end - i);
    size_t last = m.value.find_last_not_of(" \t\r\n\v\f");
    m.value.resize(last == std::string::npos ? 0 : last + 1);
  }
  return m;
}

// The inside of a string literal as JSON allows it: no raw control bytes,
// only the defined escapes.
bool IsJsonStringContent(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20) return false;
    if (s[i] != '\\') continue;
    if (++i >= s.size()) return false;
    char e = s[i];
    if (e == 'u') {
      if (i + 4 >= s.size()) return false;
      for (size_t k = 1; k <= 4; ++k)
        if (!IsHex(s[i + k])) return false;
      i += 4;
    } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
      return false;
    }
  }
  return true;
}

bool IsJsonNumber(const std::string& s) {
  size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (IsDigit(s[i])) {
    while (i < n && IsDigit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    while (i < n && IsDigit(s[i])) ++i;
  }
  return i == n;
}

// The id as echoed: null unless the request's text is itself valid JSON, so
// that the answer always is.
std::string EchoId(const std::optional<Member>& m) {
  if (!m) return "null";
  if (m->quoted) return IsJsonStringContent(m->value) ? "\"" + m->value + "\"" : "null";
  const std::string& v = m->value;
  if (v == "true" || v == "false" || v == "null" || IsJsonNumber(v)) return v;
  return "null";
}

bool IsParamSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> ScanParams(const std::string& text) {
  std::vector<std::string> out;
  size_t key = text.find("\"params\"");
  if (key == std::string::npos) return out;
  size_t open = text.find('[', key);
  if (open == std::string::npos) return out;
  // The list ends at the first ']' whatever it belongs to.
  size_t close = text.find(']', open);
  if (close == std::string::npos) return out;
  size_t i = open + 1;
  const size_t end = close;
  while (i < end) {
    char c = text[i];
    if (IsParamSpace(c) || c == ',') {
      ++i;
      continue;
    }
    if (c == '"') {
      size_t q = ClosingQuote(text, i + 1, end);
      out.push_back(text.substr(i + 1, q - (i + 1)));
      if (q >= end) break;
      i = q + 1;
    } else if (c == '{') {
      size_t depth = 1;
      ++i;
      while (i < end && depth > 0) {
        if (text[i] == '{') ++depth;
        else if (text[i] == '}') --depth;
        ++i;
      }
      if (depth > 0) break;
    } else if (c == '[') {
      // A nested array cannot close inside the list text.
      break;
    } else {
      size_t j = i;
      while (j < end && text[j] != ',' && text[j] != ']' && !IsParamSpace(text[j])) ++j;
      out.push_back(text.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

}  // namespace

RpcRequest RpcRequest::Parse(const std::string& text) {
  RpcRequest req;
  req.id = EchoId(Lookup(text, "id"));
  if (auto m = Lookup(text, "method")) req.method = m->value;
  req.params = ScanParams(text);
  return req;
}

}  // namespace murn
