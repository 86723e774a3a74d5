// Who mined on the chain, for the operators of a test network: the payees
// of the coinbases from the chain's miner statistics, and the node's
// test-network snapshot.
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "ledgers/testnet_snapshot.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

void RpcServer::RegisterTestnetMethods() {
  Register("gettestnetparticipants", [this](const Params&) {
    std::vector<std::string> items;
    for (const MinerParticipant& p : ChainOf(this).MinerParticipation()) {
      items.push_back(JsonBuilder::Object({{"address", JsonBuilder::String(p.address)},
                                           {"blocks_mined", std::to_string(p.blocks_mined)},
                                           {"first_block", std::to_string(p.first_block)},
                                           {"last_block", std::to_string(p.last_block)}}));
    }
    return JsonBuilder::Array(items);
  });

  Register("gettestnetsnap", [this](const Params&) -> std::string {
    if (!testnet_snapshot_) return JsonBuilder::Object({{"error", JsonBuilder::String("snapshot not available")}});
    return testnet_snapshot_->BuildJSON(ChainOf(this));
  });
}

}  // namespace murn
