// Calls into an in-process RpcServer and pieces of its answers.
#pragma once

#include <string>

#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::rpc_kit {

// Parameters are written into the request as they are given (quoted or not).
inline std::string Call(const RpcServer& rpc, const std::string& method, const std::string& params = "") {
  return rpc.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}");
}

inline std::string Ok(const std::string& result) { return JsonBuilder::RpcResponse("1", result); }
inline std::string Err(int code, const std::string& message) { return JsonBuilder::RpcError("1", code, message); }
inline std::string Q(const std::string& s) { return "\"" + s + "\""; }

// The result text of a successful answer; "<error>" otherwise.
inline std::string Result(const std::string& answer) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":)";
  const std::string tail = R"(,"error":null})";
  if (answer.rfind(head, 0) != 0 || answer.size() < head.size() + tail.size()) return "<error> " + answer;
  return answer.substr(head.size(), answer.size() - head.size() - tail.size());
}

// The value behind "key": up to the next top-level comma or closing brace.
inline std::string Field(const std::string& answer, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t at = answer.find(tag);
  if (at == std::string::npos) return "<missing " + key + ">";
  at += tag.size();
  int depth = 0;
  size_t end = at;
  bool in_string = false;
  for (; end < answer.size(); ++end) {
    const char c = answer[end];
    if (in_string) {
      if (c == '\\') ++end;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  return answer.substr(at, end - at);
}

// A JSON string field without its quotes.
inline std::string TextField(const std::string& answer, const std::string& key) {
  std::string v = Field(answer, key);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace murn::rpc_kit
