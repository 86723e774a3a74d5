// The explorer's calls into the node's JSON-RPC service, made in process on
// the connection thread.
#include <string>
#include <vector>

#include "explorer/block_explorer.h"
#include "core/secret.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::explorer {

std::optional<std::string> BlockExplorer::CallRpc(const std::string& method, const std::vector<std::string>& params,
                                                   const std::string& id) const {
  if (rpc_ == nullptr) return std::nullopt;
  // Every parameter is written as a JSON string: request text never
  // becomes part of the request's structure.
  // Parameters may be secrets (an order's cancel secret): every copy made
  // here is wiped.
  std::vector<std::string> quoted;
  quoted.reserve(params.size());
  struct WipeQuoted {
    std::vector<std::string>& items;
    ~WipeQuoted() {
      for (std::string& q : items) Wipe(q);
    }
  } wipe_quoted{quoted};
  for (const std::string& p : params) quoted.push_back(JsonBuilder::SecretString(p));
  std::string list = JsonBuilder::Array(quoted);
  WipeOnExit<std::string> wipe_list(list);
  const std::string version = JsonBuilder::String("2.0");
  const std::string name = JsonBuilder::String(method);
  std::string body =
      JsonBuilder::ObjectInPlace({{"jsonrpc", version}, {"id", id}, {"method", name}, {"params", list}});
  WipeOnExit<std::string> wipe_body(body);
  return rpc_->Handle(body);
}

}  // namespace murn::explorer
