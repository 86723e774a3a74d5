// An RpcServer over the chain fixture's regression-test chain and a pool
// of its own.
#pragma once

#include "chain/mempool.h"
#include "kit/chain_fixture.h"
#include "rpc/rpc_server.h"

namespace murn::rpc_kit {

class RpcChainFixture : public kit::ChainFixture {
 protected:
  void SetUp() override {
    kit::ChainFixture::SetUp();
    rpc_.chain_ = &chain();
    rpc_.mempool_ = &pool_;
  }

  Mempool pool_;
  RpcServer rpc_{nullptr, nullptr, nullptr};
};

}  // namespace murn::rpc_kit
