/*
 * Reads a JSON-RPC request body in one pass, checking the full JSON syntax while keeping only the
 * text spans of the top-level "id", "method" and "params" members. Reader walks the text with one
 * cursor. Value dispatches on the first character, and Members and Elements hand each item to a
 * callback; nested values are only checked, never kept. Parse then decodes the kept spans into an
 * RpcRequest and reports refusals as error codes on the request rather than as exceptions.
 * DecodeString resolves escapes without checking them, so it relies on Reader::String having
 * accepted the same span first.
 */
#include "rpc/rpc_request.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json_text.h"

namespace murn {

namespace {

// Error codes of the JSON-RPC 2.0 specification: parse error, invalid request and invalid params.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kInvalidParams = -32602;

enum class Kind { String, Number, Literal, Array, Object };

// A scalar or skipped value: its kind and its text span (a string's span is
// its content between the quotes).
struct Span {
  Kind kind = Kind::Literal;
  size_t begin = 0;
  size_t end = 0;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a non-hex character. Hex4 does not test for this, so its caller must have checked
// the digits already.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Encodes a code point as one to four UTF-8 bytes. For example, U+00E9 is below 0x800, so it
// becomes 0xC0|3 = 0xC3 followed by 0x80|0x29 = 0xA9.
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

// Reads the four hex digits starting at `at`; the caller guarantees that they exist and are hex.
uint32_t Hex4(std::string_view s, size_t at) {
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) v = (v << 4) | static_cast<uint32_t>(HexValue(s[at + k]));
  return v;
}

// The content of a string literal whose syntax the reader has checked,
// escapes resolved. Empty for a lone surrogate or an escaped NUL.
std::optional<std::string> DecodeString(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    // Relies on the reader's check that every backslash is followed by one complete, valid escape.
    const char e = s[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp = Hex4(s, i + 1);
        i += 4;
        if (cp == 0) return std::nullopt;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (i + 6 >= s.size() || s[i + 1] != '\\' || s[i + 2] != 'u') return std::nullopt;
          const uint32_t low = Hex4(s, i + 3);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        }
        AppendUtf8(out, cp);
        break;
      }
      default: out += e; break;  // '"', '\\' and '/'
    }
  }
  return out;
}

// A recursive-descent reader over the whole body. Recursion is bounded by
// the depth limit, and every character is looked at a bounded number of
// times.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  // Only JSON's four whitespace characters are skipped.
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool AtEnd() const { return i_ >= s_.size(); }
  char Peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool Eat(char c) {
    if (Peek() != c) return false;
    ++i_;
    return true;
  }

  // A string literal at the cursor; the span is its content.
  bool String(Span& span) {
    if (!Eat('"')) return false;
    span.kind = Kind::String;
    span.begin = i_;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        span.end = i_++;
        return true;
      }
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= s_.size()) return false;
      const char e = s_[i_];
      if (e == 'u') {
        // Fewer than five characters left means there is no room for 'u' plus four digits.
        if (s_.size() - i_ < 5) return false;
        for (size_t k = 1; k <= 4; ++k) {
          if (HexValue(s_[i_ + k]) < 0) return false;
        }
        i_ += 5;
      } else if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++i_;
      } else {
        return false;
      }
    }
    // Reaching the end of the text without a closing quote is a failure.
    return false;
  }

  // Any value at the cursor, at nesting depth `depth` (the top level is 1).
  bool Value(int depth, Span& span) {
    // Failing here, rather than recursing further, is what bounds the stack for deeply nested
    // input.
    if (depth > RpcRequest::MAX_DEPTH) return false;
    span.begin = i_;
    const char c = Peek();
    // A string returns at once, so its span covers the content and not the quotes, even though
    // begin was set at the quote.
    if (c == '"') return String(span);
    if (c == '{' || c == '[') {
      span.kind = c == '{' ? Kind::Object : Kind::Array;
      if (!Container(depth)) return false;
    } else if (c == '-' || IsDigit(c)) {
      span.kind = Kind::Number;
      if (!Number()) return false;
    } else {
      span.kind = Kind::Literal;
      // Word compares exact text, so "True" or "nul" fail.
      if (!Word("true") && !Word("false") && !Word("null")) return false;
    }
    span.end = i_;
    return true;
  }

  // The members of the object at the cursor, each handed to `member` with
  // its key's span; `member` reads the value itself.
  template <typename F>
  bool Members(F&& member) {
    // An empty object is accepted. A trailing comma is not, because after a comma the loop
    // requires another key.
    if (!Eat('{')) return false;
    SkipSpace();
    if (Eat('}')) return true;
    for (;;) {
      SkipSpace();
      Span key;
      if (!String(key)) return false;
      SkipSpace();
      if (!Eat(':')) return false;
      SkipSpace();
      if (!member(key)) return false;
      SkipSpace();
      if (Eat('}')) return true;
      if (!Eat(',')) return false;
    }
  }

  // The elements of the array at the cursor, each read by `element`.
  template <typename F>
  bool Elements(F&& element) {
    if (!Eat('[')) return false;
    SkipSpace();
    if (Eat(']')) return true;
    for (;;) {
      SkipSpace();
      if (!element()) return false;
      SkipSpace();
      if (Eat(']')) return true;
      if (!Eat(',')) return false;
    }
  }

  std::string_view Text(const Span& span) const { return s_.substr(span.begin, span.end - span.begin); }

 private:
  // Nested contents are read one level deeper and discarded; only their syntax counts.
  bool Container(int depth) {
    auto value = [&] {
      Span ignored;
      return Value(depth + 1, ignored);
    };
    if (Peek() == '[') return Elements(value);
    return Members([&](const Span&) { return value(); });
  }

  // Follows JSON's number grammar. In "01" the number ends after the 0 and the caller then meets
  // the 1, which fails. A fraction and an exponent each need at least one digit, and a leading '+'
  // is not a number.
  bool Number() {
    Eat('-');
    if (Eat('0')) {
    } else if (IsDigit(Peek())) {
      while (IsDigit(Peek())) ++i_;
    } else {
      return false;
    }
    if (Eat('.')) {
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++i_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++i_;
      // At most one sign may follow the exponent mark.
      if (!Eat('+')) Eat('-');
      if (!IsDigit(Peek())) return false;
      while (IsDigit(Peek())) ++i_;
    }
    return true;
  }

  bool Word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

const char kParamsShape[] = "Parameters must be strings, numbers, true, false or null";

RpcRequest Refused(int code, const char* message) {
  RpcRequest req;
  req.error_code = code;
  req.error_message = message;
  return req;
}

}  // namespace

RpcRequest RpcRequest::Parse(const std::string& text) {
  // Checking UTF-8 over the whole body first means the reader never has to check multibyte
  // sequences.
  if (!IsValidUtf8(text)) return Refused(kParseError, "Parse error");
  Reader r(text);
  r.SkipSpace();
  // A top-level array is read fully, so a malformed batch gets a parse error and only a
  // well-formed one gets the batch refusal.
  if (r.Peek() == '[') {
    Span whole;
    if (!r.Value(1, whole)) return Refused(kParseError, "Parse error");
    r.SkipSpace();
    if (!r.AtEnd()) return Refused(kParseError, "Parse error");
    return Refused(kInvalidRequest, "Batch requests are not supported");
  }

  std::optional<Span> id, method;
  // The last "params" member wins, like every repeated key.
  bool params_seen = false, params_shape_ok = true;
  std::vector<Span> params;
  // Anything other than an object at the top, such as a bare string or number, fails Members and
  // gets a parse error.
  const bool ok = r.Members([&](const Span& key) {
    // Keys are compared after decoding, so an escaped spelling of "params" counts too. A key that
    // does not decode matches nothing, but its value is still checked.
    const auto name = DecodeString(r.Text(key));
    Span value;
    if (name && *name == "params") {
      params_seen = true;
      params.clear();
      params_shape_ok = true;
      if (r.Peek() != '[') {
        params_shape_ok = false;
        // A params value that is not an array is still read for syntax, but it marks the shape as
        // invalid.
        return r.Value(2, value);
      }
      return r.Elements([&] {
        Span element;
        // Depth 3: the top object is 1, the params array 2, and its elements 3.
        if (!r.Value(3, element)) return false;
        // Nested containers pass the syntax check but make the whole parameter list refused with
        // -32602.
        if (element.kind == Kind::Array || element.kind == Kind::Object) params_shape_ok = false;
        params.push_back(element);
        return true;
      });
    }
    if (!r.Value(2, value)) return false;
    // Repeated "id" or "method" keys also keep the last value.
    if (name && *name == "id") id = value;
    if (name && *name == "method") method = value;
    return true;
  });
  if (!ok) return Refused(kParseError, "Parse error");
  r.SkipSpace();
  if (!r.AtEnd()) return Refused(kParseError, "Parse error");

  RpcRequest req;
  if (id) {
    if (id->kind == Kind::String) {
      // A string id is echoed as its raw text between quotes, with escapes as written. An array or
      // object id leaves the id as null.
      req.id = "\"" + std::string(r.Text(*id)) + "\"";
    } else if (id->kind != Kind::Array && id->kind != Kind::Object) {
      req.id = std::string(r.Text(*id));
    }
  }
  if (method) {
    if (method->kind == Kind::String) {
      // A name that does not decode keeps its text as written; it matches
      // no method.
      const auto decoded = DecodeString(r.Text(*method));
      req.method = decoded ? *decoded : std::string(r.Text(*method));
    } else if (method->kind != Kind::Array && method->kind != Kind::Object) {
      req.method = std::string(r.Text(*method));
    }
  }
  // id and method are already set here, so the params errors below echo the caller's id.
  if (!params_seen) return req;
  if (!params_shape_ok) {
    req.error_code = kInvalidParams;
    req.error_message = kParamsShape;
    return req;
  }
  req.params.reserve(params.size());
  for (const Span& p : params) {
    if (p.kind != Kind::String) {
      // Numbers, true, false and null keep their exact text; for example 1.50 stays "1.50".
      req.params.emplace_back(r.Text(p));
      continue;
    }
    auto decoded = DecodeString(r.Text(p));
    if (!decoded) {
      // One undecodable string clears every parameter read so far, so no partial list reaches a
      // method.
      req.params.clear();
      req.error_code = kInvalidParams;
      req.error_message = "Invalid string parameter";
      return req;
    }
    req.params.push_back(std::move(*decoded));
  }
  return req;
}

// Reads a string literal starting exactly at pos, with no whitespace skipped. On success *end is
// the index just past the closing quote: for the text x"ab" with pos 1, the span ends at 3 in the
// substring, so *end = 1 + 3 + 1 = 5. On failure *end is left unchanged.
std::optional<std::string> ReadJsonString(std::string_view text, size_t pos, size_t* end) {
  if (pos >= text.size()) return std::nullopt;
  Reader r(text.substr(pos));
  Span span;
  if (!r.String(span)) return std::nullopt;
  auto decoded = DecodeString(r.Text(span));
  if (decoded && end) *end = pos + span.end + 1;
  return decoded;
}

}  // namespace murn
