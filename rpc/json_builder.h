// JSON written as text with a fixed key order; no document model.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murn {

class JsonBuilder {
 public:
  // The bytes of s as the inside of a JSON string literal (no quotes); each
  // ill-formed UTF-8 sequence becomes an escaped U+FFFD, so readers never meet bytes
  // that are not UTF-8.
  static std::string Escape(const std::string& s);
  // A JSON string literal of s.
  static std::string String(const std::string& s);
  // {"k":v,...}; keys are copied as they are, values must be finished JSON.
  static std::string Object(const std::vector<std::pair<std::string, std::string>>& members);
  // The same text, written from the members in place into one buffer of
  // the final size: no copy of a value is left in freed memory, so answers
  // that hold a secret are built with it.
  static std::string ObjectInPlace(std::initializer_list<std::pair<std::string_view, std::string_view>> members);
  // String(s) in one buffer of the final size when s needs no escaping (a
  // key's hex), so no copy of it is left behind; otherwise String(s).
  static std::string SecretString(const std::string& s);
  // [a,b,...]; items must be finished JSON.
  static std::string Array(const std::vector<std::string>& items);
  // x in fixed notation with `precision` decimals, independent of the locale;
  // null for a value that is not finite.
  static std::string Float(double x, int precision);
  static std::string RpcResponse(const std::string& id, const std::string& result);
  static std::string RpcError(const std::string& id, int code, const std::string& message);
};

}  // namespace murn
