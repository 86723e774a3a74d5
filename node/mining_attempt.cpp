// The steps of a mining attempt after the template search: the node's own
// reward split, the rebuild search and the hand-over to the chain.
#include <cstring>
#include <iomanip>
#include <iostream>
#include <set>
#include <shared_mutex>
#include <sstream>

#include "chain/coinbase_builder.h"
#include "core/address.h"
#include "core/console_format.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "node/block_assembly.h"
#include "node/comine_pool.h"
#include "node/mined_split.h"
#include "node/murn_node.h"

namespace murn {
// Builds the block and a PoolStage holding the height, the verified shares, the node's own script
// and the pool units of the split. Nothing is applied to the pool here; HandOverMinedBlock applies
// the stage only once the block is taken.
MurnNode::MinedBlock MurnNode::PrepareMinedBlock(const Block& found, std::vector<Bytes> shares) {
  const uint64_t h = found.height;
  const Bytes miner_script = miner_key_.GetP2PKHScript();
  MinedBlock mined{found, PoolStage{}};
  PoolStage& stage = mined.stage;
  stage.height = h;
  stage.shares = std::move(shares);
  stage.own_script = miner_script;

  const RealKeyPair pool = comine_.PoolKey();
  // A nonzero first public-key byte counts as a pool key being set.
  const bool has_pool = pool.pubkey[0] != 0;
  const Bytes pool_script = has_pool ? pool.GetP2PKHScript() : AddressToScript(POOL_ADDRESS);
  const MinedSplit split =
      MinedCoinbasePairs(h, chain_.IssuedSupply(), chain_.BlockFees(found), promos_.MultiplierAt(h),
                         miner_script, pool_script, AddressToScript(VAULT_ADDRESS),
                         AddressToScript(ENDORSEMENT_POOL_ADDRESS));
  stage.pool_units = split.pool_units;

  Block& b = mined.block;
  if (split.kind == MinedKind::kReserve) {
    std::cout << "  [Reserve] Emission cap reached \u2014 reward to staking reserve\n";
  } else if (split.kind == MinedKind::kHundredth) {
    // A vault-interval block carries a payout only with a pool key. The payout spends the pool
    // script's coins on the chain minus those the block's own inputs already spend, and uses
    // tallies that include the staged shares.
    if (has_pool) {
      // Coins the block's own transactions spend cannot pay the pool too.
      std::set<std::pair<Bytes32, uint32_t>> spent;
      for (const Transaction& tx : found.transactions) {
        for (const TxInput& in : tx.inputs) spent.emplace(in.prev_txid, in.prev_index);
      }
      std::vector<UTXO> coins = chain_.GetUTXOsForScript(pool_script);
      std::erase_if(coins, [&](const UTXO& c) { return spent.count({c.txid, c.vout}) > 0; });
      // BuildPoolPayout may yield nothing. The block then goes without a payout, but the stage is
      // still marked for reset.
      if (auto payout = BuildPoolPayout(pool, pool_script, std::move(coins), comine_.TalliesWith(stage))) {
        b.transactions.push_back(std::move(*payout));
      }
    }
    stage.reset = true;
    std::cout << "  [Vault+Pool] Block " << h << " \u2014 vault block + pool payout tx\n";
  }

  // The coinbase is replaced after any payout is appended, and the merkle root is recomputed over
  // both. The nonce restarts at 0 for SearchMinedBlock.
  b.transactions.at(0) = BuildCoinbase(split.pairs, "Murn block " + std::to_string(h));
  b.header.merkle_root = ComputeMerkleRoot(b.transactions);
  b.header.nonce = 0;
  return mined;
}

// Each try changes only the nonce bytes at offset 76 of the serialized header. When the nonce
// wraps to 0, time is bumped and the whole header is serialized again. A hash wins when it is
// bytewise smaller than the target.
bool MurnNode::SearchMinedBlock(Block& block) {
  const Bytes32 target = MiningTarget(block.header.bits);
  const uint64_t parent = block.height - 1;
  uint8_t header[BLOCK_HEADER_SIZE];
  block.header.SerializeTo(header);
  for (;;) {
    // Checked every try, so a halt or a new tip ends the search at once.
    if (MiningHalted() || chain_.TipHeight() != parent) return false;
    const mining::MurnDigest hash = mining::MurnHash(header, sizeof header);
    if (std::memcmp(hash.data(), target.data(), target.size()) < 0) return true;
    if (++block.header.nonce == 0) {
      ++block.header.time;
      block.header.SerializeTo(header);
    } else {
      WriteU32LE(header + 76, block.header.nonce);
    }
  }
}

MurnNode::HandOver MurnNode::HandOverMinedBlock(const Block& block, const PoolStage& stage, size_t token_ops_carried,
                                                double elapsed_ms) {
  const uint64_t h = block.height;
  const bool accepted = chain_.AddBlockDirect(block, true, false);
  // Taken means on the active chain: the tip, or below it when a peer's
  // block already built on it.
  bool taken = false;
  // The block is taken only if the active chain's hash at h is this block's hash.
  if (accepted) taken = chain_.ActiveHashAt(h) == block.header.GetHash();
  if (!taken) {
    // A block that was accepted but is off the active chain, or a chain already at h, counts as
    // stale. Anything else is a rejection.
    if (accepted || chain_.TipHeight() >= h) {
      std::cout << "  [Mining] Block " << h << " stale \u2014 peer already mined this height\n";
      return HandOver::kStale;
    }
    std::cerr << "  [Mining] Block " << h << " rejected by chain\n";
    // Whatever let them in, pooled transactions the chain refuses would be
    // in every following template too.
    if (const size_t dropped = mempool_.RemoveRefusedByBlock(block, chain_)) {
      std::cerr << "  [Mining] Dropped " << dropped << " pooled transaction(s) the chain refuses\n";
    }
    return HandOver::kRejected;
  }

  // The steps below run only for a taken block. Token ops and mempool entries are removed, the
  // stage is applied and the pool is saved, in that order.
  TrimTokenOps(token_ops_carried);
  {
    std::lock_guard lock(mempool_.mutex_);
    for (const Transaction& tx : block.transactions) mempool_.RemoveInternal(HashToHex(tx.GetTxID()));
  }
  comine_.ApplyPoolStage(stage);
  SaveCominePool();
  const int32_t tier = tiers_.GetTier(BytesToHex(miner_key_.GetP2PKHScript())).tier;
  std::ostringstream line;
  line << std::fixed << std::setprecision(3) << "  Block " << h << " mined | " << elapsed_ms
       << "ms | supply=" << std::setprecision(2)
       << static_cast<double>(chain_.IssuedSupply()) / static_cast<double>(MURN_UNITS) << " MURN";
  if (tier > 0) line << " [Tier " << tier << "]";
  line << "\n";
  KeepFixedTwoDecimals(std::cout);
  std::cout << line.str() << std::flush;
  // The block is announced only when a peer server exists.
  if (p2p_) p2p_->BroadcastBlock(block);
  return HandOver::kAccepted;
}

}  // namespace murn
