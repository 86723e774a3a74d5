// Node, network and pool information: the pool's size and a fee hint from
// it, the network identity with the peer count and list, and the
// currency's fixed figures. None of them takes parameters or fails.
#include <cstdint>
#include <string>
#include <vector>

#include "chain/fee_floor.h"
#include "chain/mempool.h"
#include "core/network_config.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn {

namespace {

constexpr uint64_t kMaxMempoolBytes = 52'428'800;
constexpr double kRelayFee = 1e-8;

// The least fee rate the pool takes now, in base units per 1000 bytes: the
// relay fee, raised for a while after the pool evicted for room.
uint64_t MempoolMinFee(const Mempool* pool) { return pool ? pool->MinFeeRate() : MIN_RELAY_FEE_RATE; }

Mempool::Summary SummaryOf(const Mempool* pool) { return pool ? pool->GetSummary() : Mempool::Summary{}; }

// Coins per kilobyte suggested for n pooled transactions.
double SuggestedFeeRate(uint64_t n) {
  if (n < 100) return 0.00001;
  if (n < 500) return 0.00002;
  if (n < 2000) return 0.00005;
  return 0.0001;
}

}  // namespace

void RpcServer::RegisterNodeInfoMethods() {
  Register("getmempoolinfo", [this](const Params&) {
    const Mempool::Summary s = SummaryOf(mempool_);
    return JsonBuilder::Object({{"size", std::to_string(s.count)},
                                {"bytes", std::to_string(s.bytes)},
                                {"maxmempool", std::to_string(kMaxMempoolBytes)},
                                {"mempoolminfee", std::to_string(MempoolMinFee(mempool_))}});
  });

  Register("getrawmempool", [this](const Params&) {
    std::vector<std::string> ids = mempool_ ? mempool_->GetTxIds() : std::vector<std::string>{};
    for (auto& id : ids) id = JsonBuilder::String(id);
    return JsonBuilder::Array(ids);
  });

  Register("estimatefee", [this](const Params&) {
    const uint64_t n = SummaryOf(mempool_).count;
    return JsonBuilder::Object({{"feerate", JsonBuilder::Float(SuggestedFeeRate(n), 8)},
                                {"blocks", "1"},
                                {"mempool_txs", std::to_string(n)}});
  });

  Register("getnetworkinfo", [this](const Params&) {
    const uint64_t connections = peer_count_ ? peer_count_() : 0;
    return JsonBuilder::Object({{"version", "1"},
                                {"subversion", JsonBuilder::String("/Murn:2.5.43/")},
                                {"protocolversion", "1"},
                                {"connections", std::to_string(connections)},
                                {"relayfee", JsonBuilder::Float(kRelayFee, 8)}});
  });

  Register("getpeerinfo", [this](const Params&) { return peer_info_ ? peer_info_() : std::string("[]"); });

  Register("getmurninfo", [](const Params&) {
    return JsonBuilder::Object({{"name", JsonBuilder::String("Murn")},
                                {"ticker", JsonBuilder::String("MURN")},
                                {"version", JsonBuilder::String("2.5.43")},
                                {"max_supply", "21000000"},
                                {"annual_emission", "1000000"},
                                {"block_time_secs", "60"},
                                {"blocks_per_year", "525600"},
                                {"emission_years", "21"},
                                {"tagline", JsonBuilder::String(MAINNET_TAGLINE)}});
  });
}

}  // namespace murn
