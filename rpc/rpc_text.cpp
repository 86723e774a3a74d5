/*
 * Shared text helpers for the RPC method families: ChainOf and PoolOf turn a node without chain or
 * pool into a runtime_error, WithParam quotes a parameter only when MayEcho allows it, and the
 * rest render hashes, coin amounts and a transaction's inputs and outputs as JSON text.
 */
#include "rpc/rpc_text.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn {

const Blockchain& ChainOf(const RpcServer* rpc) {
  if (!rpc->chain_) throw std::runtime_error("Chain not ready");
  return *rpc->chain_;
}

Mempool& PoolOf(const RpcServer* rpc) {
  if (!rpc->mempool_) throw std::runtime_error("Mempool not ready");
  return *rpc->mempool_;
}

std::string WithParam(const std::string& slot, const std::string& text) {
  // Example: slot "Invalid address" with a 10-character text gives "Invalid address: <text>"; a
  // 41-character text gives the slot alone.
  return MayEcho(text) ? slot + ": " + text : slot;
}

std::string QuotedHash(const Bytes32& hash) { return "\"" + HashToHex(hash) + "\""; }

std::string CoinsText(uint64_t units) {
  return JsonBuilder::Float(static_cast<double>(units) / static_cast<double>(MURN_UNITS), 8);
}

std::string FeeTooHighText() {
  return "Fee too high: a block can pay out at most " + CoinsText(MAX_BLOCK_FEE_UNITS) + " MURN in fees";
}

std::string SignedCoinsText(int64_t units) {
  // Same division as CoinsText on a signed count, so negative amounts keep their minus sign.
  return JsonBuilder::Float(static_cast<double>(units) / static_cast<double>(MURN_UNITS), 8);
}

std::string VinArray(const Transaction& tx) {
  std::vector<std::string> vin;
  vin.reserve(tx.inputs.size());
  for (const auto& in : tx.inputs) {
    vin.push_back(JsonBuilder::Object({{"txid", QuotedHash(in.prev_txid)}, {"vout", std::to_string(in.prev_index)}}));
  }
  return JsonBuilder::Array(vin);
}

std::string VoutArray(const Transaction& tx) {
  std::vector<std::string> vout;
  vout.reserve(tx.outputs.size());
  // n is the output's position, the index an input names in its vout.
  for (size_t n = 0; n < tx.outputs.size(); ++n) {
    const auto& out = tx.outputs[n];
    vout.push_back(JsonBuilder::Object({{"n", std::to_string(n)},
                                        {"value", CoinsText(out.value)},
                                        {"address", JsonBuilder::String(ScriptToAddress(out.script_pubkey, false))}}));
  }
  return JsonBuilder::Array(vout);
}

}  // namespace murn
