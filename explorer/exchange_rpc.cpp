/*
 * Lets the explorer call the RPC service's order-book methods in-process and pull one value out of
 * the reply text. BookRpcAnswer writes a JSON-RPC 2.0 request with each parameter quoted by Param,
 * hands it to RpcServer::Handle, and slices the reply by text search rather than parsing it. When
 * the result is null, StringLiteralAt lifts the error message from the reply.
 */
#include "explorer/exchange_rpc.h"

#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::explorer {

namespace {

// A JSON string literal of s in which ']' is escaped too: the RPC service's
// parameter scan ends at the first ']'.
std::string Param(const std::string& s) {
  std::string out;
  for (char c : JsonBuilder::String(s)) {
    if (c == ']') out += "\\u005d";
    else out += c;
  }
  return out;
}

// The string literal starting at `at` (a '"'), quotes included; empty when
// it never closes.
std::string StringLiteralAt(const std::string& text, size_t at) {
  if (at >= text.size() || text[at] != '"') return "";
  for (size_t i = at + 1; i < text.size(); ++i) {
    // A backslash skips the next character, so an escaped quote does not end the literal.
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return text.substr(at, i - at + 1);
  }
  return "";
}

}  // namespace

std::string QueryValue(const std::string& path, const std::string& key) {
  size_t at = path.find(key + "=");
  if (at == std::string::npos) return "";
  size_t from = at + key.size() + 1;
  size_t end = path.find('&', from);
  return path.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::optional<std::string> BookRpcAnswer(const RpcServer& rpc, const std::string& method,
                                         const std::vector<std::string>& params) {
  std::string list;
  for (const auto& p : params) list += (list.empty() ? "" : ",") + Param(p);
  std::string reply =
      rpc.Handle("{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"method\":\"" + method + "\",\"params\":[" + list + "]}");
  const std::string result_mark = "\"result\":", error_mark = ",\"error\"";
  // This takes the first result marker and the last error marker, so the reply must write result
  // before error. For example, ..."result":{"a":1},"error":null} gives {"a":1}.
  size_t a = reply.find(result_mark), b = reply.rfind(error_mark);
  if (a == std::string::npos || b == std::string::npos || b < a + result_mark.size()) return std::nullopt;
  std::string value = reply.substr(a + result_mark.size(), b - a - result_mark.size());
  if (value != "null") return value;
  size_t message = reply.find("\"message\":", b);
  // The 10 is the length of "message":, so the literal is read from just after its colon.
  std::string text = message == std::string::npos ? "" : StringLiteralAt(reply, message + 10);
  return "{\"error\":" + (text.empty() ? std::string("\"RPC error\"") : text) + "}";
}

}  // namespace murn::explorer
