/*
 * Writes JSON text directly from finished pieces. String escapes text, and Object, ObjectInPlace
 * and Array join values already written. Float prints numbers. RpcResponse and RpcError wrap a
 * result or an error in the JSON-RPC 2.0 envelope, with the keys jsonrpc, id, result and error in
 * that order.
 */
#include "rpc/json_builder.h"

#include <charconv>
#include <cmath>

#include "core/json_text.h"

namespace murn {

std::string JsonBuilder::Escape(const std::string& s) { return JsonEscape(s); }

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
  // Each member needs its two key quotes, a colon and at most one comma, so this covers the final
  // length.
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
  // to_chars writes no terminator, so the string is cut to the characters actually written.
  buf.resize(static_cast<size_t>(res.ptr - buf.data()));
  return buf;
}

std::string JsonBuilder::RpcResponse(const std::string& id, const std::string& result) {
  // In place: the result may hold a key.
  return ObjectInPlace({{"jsonrpc", "\"2.0\""}, {"id", id}, {"result", result}, {"error", "null"}});
}

std::string JsonBuilder::RpcError(const std::string& id, int code, const std::string& message) {
  // The message is escaped through String, and the code is written as a plain decimal.
  return Object({{"jsonrpc", String("2.0")},
                 {"id", id},
                 {"result", "null"},
                 {"error", Object({{"code", std::to_string(code)}, {"message", String(message)}})}});
}

}  // namespace murn
