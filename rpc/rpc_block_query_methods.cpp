// Block queries: the chain summary, the tip, and blocks by height or hash.
// Every chain query takes the chain's read lock for its own duration and
// hands back a copy, so no lock is held from one query to the next; the
// fields of one answer may therefore come from two chain states.
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

std::string Quoted(const Bytes32& hash) { return QuotedHash(hash); }

std::string Coins(uint64_t units) { return CoinsText(units); }

// The tip's hash, or 64 zero digits for an empty chain.
std::string BestHashText(const Blockchain& chain) {
  const auto tip = chain.TipHeader();
  // TipHeader returns nothing for an empty chain, which is answered with the all-zero placeholder
  // instead of an error.
  if (!tip) return "\"" + std::string(64, '0') + "\"";
  return Quoted(tip->hash);
}

std::string TxIdArray(const Block& block) {
  std::vector<std::string> ids;
  ids.reserve(block.transactions.size());
  // Ids are computed per transaction in block order, so the array's first entry is the coinbase's.
  for (const auto& tx : block.transactions) ids.push_back(Quoted(tx.GetTxID()));
  return JsonBuilder::Array(ids);
}

Block BlockByHashParam(const Blockchain& chain, const RpcServer::Params& params) {
  if (params.empty()) throw std::invalid_argument("Missing block hash");
  // The lookup returns an optional; an absent block becomes "Block not found", and a missing
  // parameter is refused before any lookup.
  auto block = chain.GetBlockByHash(HexToHash(params[0]));
  if (!block) throw std::runtime_error("Block not found");
  return std::move(*block);
}

std::string FullTransaction(const Transaction& tx) {
  return JsonBuilder::Object({{"txid", Quoted(tx.GetTxID())},
                              {"coinbase", tx.IsCoinbase() ? "true" : "false"},
                              {"vin", VinArray(tx)},
                              {"vout", VoutArray(tx)}});
}

// The first coinbase output with a 25-byte script starting 0x76 whose
// address is neither empty nor the vault's.
std::string MinerAddress(const Block& block) {
  // A block with no transactions has no coinbase, so it has no miner and the answer is an empty
  // string.
  if (block.transactions.empty()) return "";
  for (const auto& out : block.transactions[0].outputs) {
    const Bytes& script = out.script_pubkey;
    // The size test comes first, so the first byte is read only when the script has the expected
    // length.
    if (script.size() != P2PKH_SCRIPT_SIZE || script[0] != 0x76) continue;
    std::string address = ScriptToAddress(script, false);
    // Outputs paying the vault are passed over, so a coinbase that pays the vault first still
    // names the later miner output.
    if (!address.empty() && address != VAULT_ADDRESS) return address;
  }
  return "";
}

// Every output of the coinbase, added without a cap: an accepted coinbase
// stays far below 64 bits.
uint64_t CoinbaseTotal(const Block& block) {
  uint64_t total = 0;
  if (block.transactions.empty()) return total;
  // The reported reward is the whole coinbase, with the vault's and any other payouts counted, not
  // just the miner's output.
  for (const auto& out : block.transactions[0].outputs) total += out.value;
  return total;
}

}  // namespace

void RpcServer::RegisterBlockQueryMethods() {
  Register("getblockchaininfo", [this](const Params&) {
    const Blockchain& chain = ChainOf(this);
    const uint64_t issued = chain.IssuedSupply();
    // The phase turns to "standard" as soon as the issued supply reaches the activation supply;
    // equality already counts.
    const bool active = issued >= chain.StakingActivationSupply();
    // One phase text fills both the "chain" and the "phase" fields.
    const std::string phase = JsonBuilder::String(active ? "standard" : "bootstrap");
    const uint64_t blocks = chain.TipHeight();
    const std::string best = BestHashText(chain);
    // The vault address is decoded on every call; its balance is a separate chain query, so it may
    // come from a later state than the supply.
    const uint64_t vault = chain.GetBalance(AddressToScript(VAULT_ADDRESS));
    return JsonBuilder::Object({{"chain", phase},
                                {"blocks", std::to_string(blocks)},
                                {"supply", Coins(issued)},
                                {"supply_units", std::to_string(issued)},
                                {"max_supply", std::to_string(MAX_SUPPLY)},
                                {"phase", phase},
                                {"staking_active", active ? "true" : "false"},
                                {"min_miners", "1"},
                                {"best_block_hash", best},
                                {"vault_balance", Coins(vault)}});
  });

  Register("getblockcount", [this](const Params&) { return std::to_string(ChainOf(this).TipHeight()); });

  Register("getbestblockhash", [this](const Params&) { return BestHashText(ChainOf(this)); });

  Register("getblockhash", [this](const Params& params) {
    const Blockchain& chain = ChainOf(this);
    if (params.empty()) throw std::invalid_argument("Missing height");
    // The height must be a whole number; any other text is refused with "Invalid height".
    const uint64_t height = ReadWholeOr(params[0], "Invalid height");
    // The tip height itself is accepted; only heights above it are refused, and the tip is read
    // again apart from the block fetch.
    if (height > chain.TipHeight()) throw std::runtime_error("Block height out of range");
    return Quoted(chain.GetBlock(height).GetHash());
  });

  Register("getblock", [this](const Params& params) {
    const Block block = BlockByHashParam(ChainOf(this), params);
    const BlockHeader& h = block.header;
    return JsonBuilder::Object({{"hash", Quoted(h.GetHash())},
                                {"height", std::to_string(block.height)},
                                {"time", std::to_string(h.time)},
                                {"bits", "\"" + std::to_string(h.bits) + "\""},
                                {"nonce", std::to_string(h.nonce)},
                                {"merkleroot", Quoted(h.merkle_root)},
                                {"previousblockhash", Quoted(h.prev_hash)},
                                {"tx", TxIdArray(block)},
                                {"ntx", std::to_string(block.transactions.size())}});
  });

  Register("getblockfull", [this](const Params& params) {
    const Block block = BlockByHashParam(ChainOf(this), params);
    std::vector<std::string> txs;
    txs.reserve(block.transactions.size());
    // Each transaction is written in full, its inputs and outputs included, rather than as an id.
    for (const auto& tx : block.transactions) txs.push_back(FullTransaction(tx));
    return JsonBuilder::Object({{"hash", Quoted(block.GetHash())},
                                {"height", std::to_string(block.height)},
                                {"time", std::to_string(block.header.time)},
                                {"tx", JsonBuilder::Array(txs)},
                                {"ntx", std::to_string(block.transactions.size())}});
  });

  Register("getblockbyheight", [this](const Params& params) {
    const Blockchain& chain = ChainOf(this);
    if (params.empty()) throw std::invalid_argument("Missing height");
    // "stoull" as -32602 for text that is not digits, as -32603 for a
    // number beyond 64 bits.
    const uint64_t height = ReadWholeOrThrow(params[0], "stoull");
    // Same bound as getblockhash: the tip height is allowed, anything above it is refused.
    if (height > chain.TipHeight()) throw std::runtime_error("Height out of range");
    const Block block = chain.GetBlock(height);
    const BlockHeader& h = block.header;
    // The same miner text fills both "miner" and "winner"; it is an empty string when no output
    // qualifies.
    const std::string miner = JsonBuilder::String(MinerAddress(block));
    return JsonBuilder::Object({{"hash", Quoted(h.GetHash())},
                                {"height", std::to_string(height)},
                                {"time", std::to_string(h.time)},
                                {"nonce", std::to_string(h.nonce)},
                                {"bits", std::to_string(h.bits)},
                                {"tx", TxIdArray(block)},
                                {"ntx", std::to_string(block.transactions.size())},
                                {"reward", Coins(CoinbaseTotal(block))},
                                {"miner", miner},
                                {"winner", miner}});
  });
}

}  // namespace murn
