// Balance and unspent-output methods: what an address owns on the chain,
// pooled spends included. Each query takes its owner's lock for its own
// duration; an answer may therefore mix two chain states.
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "ledgers/staking_ledger.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

// Both handlers take the address as their first parameter and refuse a call without one before the
// chain is touched.
void RpcServer::RegisterBalanceMethods() {
  Register("getbalance", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing address");
    const Blockchain& chain = ChainOf(this);
    const Bytes script = AddressToScript(params[0]);
    // An address that does not decode gets a bare 0 with eight decimals, not the three-field
    // object a decoded address gets.
    if (script.empty()) return JsonBuilder::Float(0, 8);
    const uint64_t balance = chain.GetBalance(script);
    // The stake is looked up by the address text, not by its script; with no staking ledger it
    // counts as 0.
    const uint64_t staked = staking_ ? staking_->GetStake(params[0]) : 0;
    // Spendable is clamped at 0 because the subtraction is unsigned: a balance of 5 units with 7
    // staked would wrap, so it reports 0.
    return JsonBuilder::Object({{"balance_murn", CoinsText(balance)},
                                {"staked_murn", CoinsText(staked)},
                                {"spendable_murn", CoinsText(balance > staked ? balance - staked : 0)}});
  });

  Register("listunspent", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing address");
    const Blockchain& chain = ChainOf(this);
    const Bytes script = AddressToScript(params[0]);
    // An address that does not decode lists nothing rather than raising an error.
    if (script.empty()) return std::string("[]");
    const std::vector<UTXO> coins = chain.GetUTXOsForScript(script);
    // The tip is read once, after the coins were listed, so every confirmation count uses one
    // height that may be newer than the coin list.
    const uint64_t tip = chain.tip_height_.load();
    std::vector<std::string> items;
    items.reserve(coins.size());
    for (const UTXO& coin : coins) {
      // Each coin's value appears twice: as coin text and as raw base units.
      items.push_back(JsonBuilder::Object({{"txid", QuotedHash(coin.txid)},
                                           {"vout", std::to_string(coin.vout)},
                                           {"value", CoinsText(coin.value)},
                                           {"value_units", std::to_string(coin.value)},
                                           {"confirmations", std::to_string(Confirmations(tip, coin.height))},
                                           {"block_height", std::to_string(coin.height)}}));
    }
    return JsonBuilder::Array(items);
  });
}

}  // namespace murn
