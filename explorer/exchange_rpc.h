// In-process calls of the RPC service's order-book methods.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace murn {
class RpcServer;
}

namespace murn::explorer {

// The value of the first "key=" in the raw path, up to the next '&' or the
// end; nothing is decoded.
std::string QueryValue(const std::string& path, const std::string& key);

// Calls `method` with each parameter written as one JSON string. Answers the
// result value; an error reply as {"error": its message}; nothing when the
// reply lacks the result and error markers.
std::optional<std::string> BookRpcAnswer(const RpcServer& rpc, const std::string& method,
                                         const std::vector<std::string>& params);

}  // namespace murn::explorer
