// Transaction and output queries: a confirmed transaction by id through
// the chain's transaction index, one unspent output, and the unspent set's
// total against the issued supply.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "chain/blockchain.h"
#include "core/hex.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

void RpcServer::RegisterTxQueryMethods() {
  // The id text is converted with HexToHash and looked up in the chain's transaction index.
  Register("gettransaction", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing txid");
    const Blockchain& chain = ChainOf(this);
    const Bytes32 wanted = HexToHash(params[0]);
    const auto found = chain.FindTransaction(wanted);
    if (!found) throw std::runtime_error("Transaction not found");
    const Transaction& tx = found->tx;
    return JsonBuilder::Object({{"txid", QuotedHash(wanted)},
                                {"block_height", std::to_string(found->height)},
                                {"block_hash", QuotedHash(found->block_hash)},
                                {"time", std::to_string(found->block_time)},
                                {"coinbase", tx.IsCoinbase() ? "true" : "false"},
                                {"vin", VinArray(tx)},
                                {"vout", VoutArray(tx)},
                                {"confirmations", std::to_string(found->tip_height - found->height + 1)}});
  });

  Register("gettxout", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Missing txid and vout");
    const Blockchain& chain = ChainOf(this);
    const Bytes32 id = HexToHash(params[0]);
    // The output index must be a whole number no larger than UINT32_MAX.
    const auto index = static_cast<uint32_t>(ReadWholeOrThrow(params[1], "stoul", UINT32_MAX));
    const auto utxo = chain.GetUTXO(id, index);
    // An output that is spent or unknown yields the JSON null literal rather than an error.
    if (!utxo) return std::string("null");
    const uint64_t confirmations = Confirmations(chain.TipHeight(), utxo->height);
    return JsonBuilder::Object({{"txid", QuotedHash(utxo->txid)},
                                {"vout", std::to_string(utxo->vout)},
                                {"value", CoinsText(utxo->value)},
                                {"value_units", std::to_string(utxo->value)},
                                {"confirmations", std::to_string(confirmations)},
                                {"coinbase", "false"}});
  });

  Register("getutxosum", [this](const Params&) {
    const Blockchain& chain = ChainOf(this);
    const UtxoSummary summary = chain.GetUtxoSummary();
    const uint64_t issued = chain.IssuedSupply();
    const uint64_t height = chain.TipHeight();
    // The difference is taken in unsigned arithmetic and then cast, so a shortfall comes out
    // negative. For example, a total of 90 against 100 issued wraps to 2^64−10, which reads back
    // as −10.
    const auto diff = static_cast<int64_t>(summary.total - issued);
    return JsonBuilder::Object({{"utxo_sum_murn", CoinsText(summary.total)},
                                {"supply_murn", CoinsText(issued)},
                                {"diff_murn", SignedCoinsText(diff)},
                                {"utxo_count", std::to_string(summary.script_count)},
                                {"height", std::to_string(height)},
                                {"balanced", summary.total == issued ? "true" : "false"}});
  });
}

}  // namespace murn
