/*
 * Builds the method table once at construction and dispatches each request text through it. Handle
 * parses the body and answers parse refusals and unknown names with errors. Otherwise it calls the
 * handler with the decoded parameters and maps any exception to a JSON-RPC error code by its type.
 * Request parameters and the handler's result are passed to Wipe as they leave scope.
 */
#include "rpc/rpc_server.h"

#include <algorithm>

#include "core/secret.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_request.h"

namespace murn {

RpcServer::RpcServer(Blockchain* chain, Mempool* mempool, StorageEngine* storage)
    : chain_(chain), mempool_(mempool), storage_(storage) {
  RegisterMethods();
}

// A later registration of the same name replaces the earlier handler.
void RpcServer::Register(const std::string& name, Handler handler) { methods_[name] = std::move(handler); }

void RpcServer::RegisterMethods() {
  if (!methods_.empty()) return;
  RegisterNodeInfoMethods();
  RegisterMiningInfoMethods();
  RegisterBlockTemplateMethods();
  RegisterBlockQueryMethods();
  RegisterTxQueryMethods();
  RegisterTxHistoryMethods();
  RegisterTestnetMethods();
  RegisterTokenMethods();
  RegisterKeyMethods();
  RegisterWalletFileMethods();
  RegisterBalanceMethods();
  RegisterTxBuildMethods();
  RegisterVaultTierPromoMethods();
  RegisterGovernanceMethods();
  RegisterStakeMethods();
  RegisterPreparedStakeMethods();
  RegisterStakingQueryMethods();
  RegisterValidatorQueryMethods();
  RegisterValidatorRegistrationMethods();
  RegisterEndorsementMethods();
  RegisterOrderBookMethods();
  // help is registered last, but it reads the table each time it is called, so it lists every
  // name, itself included, in sorted order.
  RegisterHelp();
}

void RpcServer::RegisterHelp() {
  Register("help", [this](const Params&) {
    std::vector<std::string> names;
    names.reserve(methods_.size());
    for (const auto& entry : methods_) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    for (auto& name : names) name = JsonBuilder::String(name);
    return JsonBuilder::Array(names);
  });
}

std::string RpcServer::Handle(const std::string& body) const {
  std::string id = "null";
  try {
    RpcRequest req = RpcRequest::Parse(body);
    // Parameters may be keys or passwords.
    struct WipeParams {
      // Declared after req, so this destructor runs before req's strings are freed, on every
      // return and on any exception.
      std::vector<std::string>& params;
      ~WipeParams() {
        for (std::string& p : params) Wipe(p);
      }
    } wipe_params{req.params};
    // The id is copied out before any error is answered, so error answers echo the caller's id;
    // only the outer catch answers with null.
    id = req.id;
    if (req.error_code != 0) return JsonBuilder::RpcError(id, req.error_code, req.error_message);
    auto it = methods_.find(req.method);
    if (it == methods_.end()) return JsonBuilder::RpcError(id, -32601, "Method not found: " + req.method);
    try {
      // The result may hold a key (dumpprivkey, generatekey).
      std::string result = it->second(req.params);
      WipeOnExit<std::string> wipe_result(result);
      return JsonBuilder::RpcResponse(id, result);
    } catch (const MethodUnavailable&) {
      return JsonBuilder::RpcError(id, -32601, "Method not available yet: " + req.method);
    } catch (const std::invalid_argument& e) {
      return JsonBuilder::RpcError(id, -32602, e.what());
    } catch (const std::exception& e) {
      return JsonBuilder::RpcError(id, -32603, e.what());
    } catch (...) {
      return JsonBuilder::RpcError(id, -32603, "Unknown internal error");
    }
  } catch (...) {
    // Out of memory while parsing or writing the answer: a fixed text.
    return "{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":null,\"error\":{\"code\":-32603,"
           "\"message\":\"Unknown internal error\"}}";
  }
}

}  // namespace murn
