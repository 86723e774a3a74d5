#include "rpc/json_builder.h"

#include <charconv>
#include <cmath>

#include "ledgers/json_text.h"

namespace murn {

namespace {

// Length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0
// with `bad` set to the bytes one U+FFFD stands for: the maximal subpart of
// a sequence that cannot be completed (Unicode's recommended practice).
size_t Utf8SequenceAt(const std::string& text, size_t i, size_t& bad) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return 1;
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
  }
  bad = 1;
  if (len == 0) return 0;  // a continuation byte, C0, C1 or F5-FF
  for (size_t k = 1; k < len; ++k) {
    if (i + k >= text.size()) return 0;
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
    bad = k + 1;
  }
  return len;
}

}  // namespace

std::string JsonBuilder::Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 8);
  size_t run = 0;  // start of the well-formed bytes not yet written
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    const size_t len = Utf8SequenceAt(s, i, bad);
    if (len > 0) {
      i += len;
      continue;
    }
    out += JsonEscape(std::string_view(s).substr(run, i - run));
    out += "\\ufffd";
    i += bad;
    run = i;
  }
  out += JsonEscape(std::string_view(s).substr(run));
  return out;
}

std::string JsonBuilder::String(const std::string& s) {
  std::string out = "\"";
  out += Escape(s);
  out += '"';
  return out;
}

namespace {

template <typename Members>
std::string WriteObject(const Members& members) {
  // One allocation, however long the values: large answers are otherwise
  // copied at every growth.
  size_t size = 2;
  for (const auto& [key, value] : members) size += key.size() + value.size() + 4;
  std::string out;
  out.reserve(size);
  out += '{';
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += key;
    out += "\":";
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace

std::string JsonBuilder::Object(const std::vector<std::pair<std::string, std::string>>& members) {
  return WriteObject(members);
}

std::string JsonBuilder::ObjectInPlace(
    std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  return WriteObject(members);
}

std::string JsonBuilder::SecretString(const std::string& s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return String(s);
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  out += s;
  out += '"';
  return out;
}

std::string JsonBuilder::Array(const std::vector<std::string>& items) {
  size_t size = 2;
  for (const auto& item : items) size += item.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  out += ']';
  return out;
}

std::string JsonBuilder::Float(double x, int precision) {
  if (precision < 0) precision = 0;
  // JSON has no words for these.
  if (!std::isfinite(x)) return "null";
  // Largest double: 309 integer digits, a sign and a point.
  std::string buf(static_cast<size_t>(precision) + 320, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, precision);
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

std::string JsonBuilder::RpcResponse(const std::string& id, const std::string& result) {
  // In place: the result may hold a key.
  return ObjectInPlace({{"jsonrpc", "\"2.0\""}, {"id", id}, {"result", result}, {"error", "null"}});
}

std::string JsonBuilder::RpcError(const std::string& id, int code, const std::string& message) {
  return Object({{"jsonrpc", String("2.0")},
                 {"id", id},
                 {"result", "null"},
                 {"error", Object({{"code", std::to_string(code)}, {"message", String(message)}})}});
}

}  // namespace murn
