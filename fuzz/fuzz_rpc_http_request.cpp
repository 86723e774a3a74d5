// The RPC listener's header-block reader and reply on arbitrary request
// texts: nothing crashes, and every reply is one of the listener's forms.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rpc/http_header_block.h"
#include "rpc/rpc_http_server.h"
#include "rpc/rpc_server.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static murn::RpcServer rpc(nullptr, nullptr, nullptr);
  static murn::RpcHttpServer server(&rpc, 0, "", "0123456789abcdef0123456789abcdef",
                                    murn::RpcHttpOptions{.clock = [] { return int64_t{0}; }});
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t end = murn::FindHeaderEnd(text);
  auto fields = murn::ParseHeaderFields(text, end == std::string::npos ? text.size() : end);
  for (const auto& f : fields) {
    murn::ParseContentLength(f.value);
    if (f.name.size() + f.value.size() > text.size()) std::abort();
  }
  murn::BearerTokenMatches(fields, "0123456789abcdef0123456789abcdef");
  std::string reply = server.ReplyTo(text, "127.0.0.1");
  if (end == std::string::npos) {
    if (!reply.empty()) std::abort();
  } else if (reply.rfind("HTTP/1.1 ", 0) != 0) {
    std::abort();
  }
  return 0;
}
