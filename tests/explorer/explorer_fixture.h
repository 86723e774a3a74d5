// An explorer over a kit chain and mempool, with a real RPC dispatcher whose
// methods tests replace through methods_.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "chain/mempool.h"
#include "explorer/block_explorer.h"
#include "kit/chain_harness.h"
#include "rpc/rpc_server.h"

namespace murn::explorer::testing {

class ExplorerFixture : public ::testing::Test {
 protected:
  ExplorerFixture() : rpc_(&h_.chain, &mempool_, nullptr), explorer_(&h_.chain, &mempool_) {
    h_.InsertGenesis();
    rpc_.RegisterMethods();
  }
  // The answer to GET of the raw path (or any request text with `raw`).
  HttpResponse Get(const std::string& path, const std::string& method = "GET") {
    return explorer_.Route(HttpRequest::Parse(method + " " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  std::string Body(const std::string& path) { return Get(path).body; }
  void WithRpc() { explorer_.rpc_ = &rpc_; }
  // Replaces one method's handler with a fixed result text.
  void Stub(const std::string& method, const std::string& result) {
    rpc_.methods_[method] = [result](const RpcServer::Params&) { return result; };
  }

  kit::ChainHarness h_;
  Mempool mempool_;
  RpcServer rpc_;
  BlockExplorer explorer_;
};

}  // namespace murn::explorer::testing
