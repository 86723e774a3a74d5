// The request reader and the dispatcher on arbitrary bodies: nothing
// crashes, and every answer is one envelope without raw control bytes. The
// block queries read a regression-test chain holding its genesis block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "chain/blockchain.h"
#include "core/network_config.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_request.h"
#include "rpc/rpc_server.h"

namespace {

murn::Blockchain* GenesisChain() {
  static murn::Blockchain chain(murn::ChainRules::ForNetwork(murn::RegtestConfig()));
  static bool ready = chain.AddBlockDirect(murn::CreateGenesisBlock(), true, false);
  if (!ready) std::abort();
  return &chain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static murn::RpcServer rpc(GenesisChain(), nullptr, nullptr);
  std::string body(reinterpret_cast<const char*>(data), size);
  murn::RpcRequest req = murn::RpcRequest::Parse(body);
  size_t total = 0;
  for (const auto& p : req.params) total += p.size();
  if (total > body.size()) std::abort();
  std::string answer = rpc.Handle(body);
  if (answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":" + req.id + ",", 0) != 0 || answer.back() != '}') std::abort();
  for (char c : answer)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  std::string escaped = murn::JsonBuilder::String(body);
  for (char c : escaped)
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  return 0;
}
