// The three members a JSON-RPC call needs, pulled out of the request text by
// scanning rather than by a full JSON parse.
#pragma once

#include <string>
#include <vector>

namespace murn {

struct RpcRequest {
  std::string id = "null";  // JSON text to echo: a string literal, a number, true, false or null
  std::string method;       // escapes left as they stand
  std::vector<std::string> params;

  // Never fails: missing or malformed members give an empty method, a null
  // id and fewer parameters.
  static RpcRequest Parse(const std::string& text);
};

}  // namespace murn
