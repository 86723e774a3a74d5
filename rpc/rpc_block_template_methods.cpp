// Block templates for outside miners and the submission of solved blocks.
// A template is built from one copy of the tip and remembers nothing; a
// submission must extend the tip at the time it arrives and passes every
// acceptance check.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/block_candidates.h"
#include "chain/blockchain.h"
#include "chain/coinbase_builder.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/block.h"
#include "core/constants.h"
#include "core/hex.h"
#include "rpc/block_template.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

constexpr uint64_t kTemplatePoolTxs = 999;

// The built-in addresses' scripts, decoded once; empty when one does not
// decode.
struct BuiltinScripts {
  Bytes pool = AddressToScript(POOL_ADDRESS);
  Bytes vault = AddressToScript(VAULT_ADDRESS);
  Bytes endorsement = AddressToScript(ENDORSEMENT_POOL_ADDRESS);
};

const BuiltinScripts& Builtin() {
  static const BuiltinScripts scripts;
  return scripts;
}

Transaction TemplateCoinbase(uint64_t height, uint64_t issued, uint64_t fees, const Bytes& miner) {
  return BuildCoinbase(
      BlockTemplatePairs(height, issued, fees, miner, Builtin().pool, Builtin().vault, Builtin().endorsement),
      "Murn block " + std::to_string(height));
}

Block CurrentTip(const Blockchain& chain) {
  try {
    return chain.Tip();
  } catch (const std::runtime_error&) {
    throw std::runtime_error("Chain not ready");
  }
}

}  // namespace

void RpcServer::RegisterBlockTemplateMethods() {
  Register("getblocktemplate", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Usage: getblocktemplate <miner_address>");
    const Bytes miner = AddressToScript(params[0]);
    if (miner.empty()) throw std::invalid_argument("Invalid miner address");
    const Blockchain& chain = ChainOf(this);
    const Block tip = CurrentTip(chain);
    const uint64_t height = tip.height + 1;
    const Bytes32 parent = tip.header.GetHash();
    const uint64_t issued = chain.IssuedSupply();

    Block block;
    block.height = height;
    block.header.version = 1;
    block.header.prev_hash = parent;
    block.header.bits = chain.RequiredBitsAfter(parent).value_or(chain.ComputeNextBits());
    // Later than the branch's median, so two templates within one clock
    // second both stay acceptable.
    const uint64_t now = chain.Rules().clock();
    const uint64_t after_median = static_cast<uint64_t>(chain.MedianTimePastAfter(parent).value_or(0)) + 1;
    block.header.time = static_cast<uint32_t>(std::max(now, after_median));
    block.header.nonce = 0;

    // The coinbase counts against the block's bytes; its largest form
    // (every fee claimed) is sized first.
    const size_t coinbase_bytes = TemplateCoinbase(height, issued, UINT64_MAX, miner).Serialize().size();
    block.transactions.emplace_back();
    uint64_t fees = 0;
    if (mempool_) {
      const uint64_t room = MAX_BLOCK_TX_BYTES > coinbase_bytes ? MAX_BLOCK_TX_BYTES - coinbase_bytes : 0;
      BlockCandidates picked = PickBlockTransactions(*mempool_, chain, kTemplatePoolTxs, room);
      fees = picked.fees;
      for (auto& tx : picked.txs) block.transactions.push_back(std::move(tx));
    }
    block.transactions[0] = TemplateCoinbase(height, issued, fees, miner);
    block.header.merkle_root = ComputeMerkleRoot(block.transactions);

    const Bytes serialized = block.Serialize();
    return JsonBuilder::Object({{"height", std::to_string(height)},
                                {"prev_block_hash", QuotedHash(parent)},
                                {"bits", std::to_string(block.header.bits)},
                                {"target", JsonBuilder::String(TargetText(block.header.bits))},
                                {"timestamp", std::to_string(block.header.time)},
                                {"block_hex", JsonBuilder::String(BytesToHex(serialized))},
                                {"coinbase_value", std::to_string(block.transactions[0].TotalOutput())},
                                {"tx_count", std::to_string(block.transactions.size())},
                                {"is_vault_block", height % TEMPLATE_VAULT_INTERVAL == 0 ? "true" : "false"}});
  });

  Register("submitblock", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Usage: submitblock <block_hex>");
    const std::vector<uint8_t> bytes = DecodeSubmittedHex(params[0]);
    Block block;
    if (Block::Deserialize(bytes, 0, block) == 0) throw std::runtime_error("Failed to deserialize block");
    if (!chain_) throw std::runtime_error("Chain not ready");
    Blockchain& chain = *chain_;
    const Block tip = chain.Tip();
    const uint64_t height = tip.height + 1;
    block.height = height;
    if (block.header.prev_hash != tip.header.GetHash()) {
      throw std::runtime_error("Block does not extend current tip (stale template)");
    }
    if (!chain.AddBlockDirect(block, false, false)) throw std::runtime_error("Block rejected by chain validation");
    const Bytes32 hash = block.header.GetHash();
    if (mempool_) mempool_->RemoveStale(chain);
    // Announced only while it is the tip; a block that became a side block
    // meanwhile is left to the peers' own requests.
    if (relay_block_ && chain.TipHeight() == height) {
      if (const auto active = chain.GetBlockByHash(hash)) relay_block_(*active);
    }
    return JsonBuilder::Object(
        {{"accepted", "true"}, {"hash", QuotedHash(hash)}, {"height", std::to_string(height)}});
  });
}

}  // namespace murn
