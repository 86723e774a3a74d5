// The explorer's calls into the node's JSON-RPC service, made in process on
// the connection thread.
#include <string>
#include <vector>

#include "explorer/block_explorer.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::explorer {

std::optional<std::string> BlockExplorer::CallRpc(const std::string& method, const std::vector<std::string>& params,
                                                   const std::string& id) const {
  if (rpc_ == nullptr) return std::nullopt;
  // Every parameter is written as a JSON string: request text never
  // becomes part of the request's structure.
  std::vector<std::string> quoted;
  quoted.reserve(params.size());
  for (const std::string& p : params) quoted.push_back(JsonBuilder::String(p));
  const std::string body = JsonBuilder::Object({{"jsonrpc", JsonBuilder::String("2.0")},
                                                {"id", id},
                                                {"method", JsonBuilder::String(method)},
                                                {"params", JsonBuilder::Array(quoted)}});
  return rpc_->Handle(body);
}

}  // namespace murn::explorer
