// The three members a JSON-RPC call needs, read from a request body that
// must be one JSON object: its own members "id", "method" and "params".
#pragma once

#include <string>
#include <vector>

namespace murn {

struct RpcRequest {
  std::string id = "null";  // JSON text to echo: a string literal as written, a number, true, false or null
  std::string method;       // decoded
  // Strings decoded; numbers, true, false and null as their text.
  std::vector<std::string> params;
  // Non-zero when the body is refused; the dispatcher answers with this
  // code and message instead of calling a method.
  int error_code = 0;
  std::string error_message;

  // Never throws for any text (short of memory). Linear time; nesting
  // deeper than MAX_DEPTH is refused.
  static RpcRequest Parse(const std::string& text);

  static constexpr int MAX_DEPTH = 64;
};

}  // namespace murn
