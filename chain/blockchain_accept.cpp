// Block acceptance: the ordered checks, registration, connection and the
// delivery of connected blocks to the commit hook.
#include <mutex>
#include <ostream>
#include <unordered_set>

#include "chain/blockchain.h"
#include "chain/difficulty.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {
namespace {

// Bytes the transaction's byte form takes, without building it. Empty when
// it has no byte form (a count or an unlocking script past 255).
std::optional<size_t> SerializedSize(const Transaction& tx) {
  if (tx.inputs.size() > MAX_TX_INPUTS || tx.outputs.size() > MAX_TX_OUTPUTS) return std::nullopt;
  size_t n = 4 + 1 + 1 + 4;
  for (const auto& in : tx.inputs) {
    if (in.script_sig.size() > MAX_SCRIPT_SIG_SIZE) return std::nullopt;
    n += 32 + 4 + 1 + in.script_sig.size() + 4;
  }
  for (const auto& out : tx.outputs) {
    const size_t len = out.script_pubkey.size();
    n += 8 + (len < 0xFD ? 1 : len <= 0xFFFF ? 3 : 5) + len;
  }
  return n;
}

// One write per line, so lines from different threads never interleave.
void WriteLine(std::ostream* os, const std::string& line) {
  os->write(line.data(), static_cast<std::streamsize>(line.size()));
  os->flush();
}

}  // namespace

void Blockchain::WriteRejectLine(const std::string& line, const AcceptOptions& opts) const {
  if (opts.reject_line) {
    *opts.reject_line = line;
  } else {
    WriteLine(rules_.err, line);
  }
}

BlockVerdict Blockchain::Refuse(RejectReason reason, const Block& block, const AcceptOptions& opts) const {
  if (!IsSilentReason(reason)) {
    WriteRejectLine("  [AddBlock reject h=" + std::to_string(block.height) + "] " +
                        std::string(RejectReasonText(reason)) + "\n",
                    opts);
  }
  return BlockVerdict{false, reason};
}

void Blockchain::WarnDeepForkLocked(const std::string& hex, uint64_t depth) {
  // Once per refused branch; the bound keeps a flood of such branches small.
  if (deep_fork_warned_.size() >= MAX_DEEP_FORK_WARNINGS) deep_fork_warned_.clear();
  if (!deep_fork_warned_.insert(hex).second) return;
  WriteLine(rules_.err, "  [WARN] A peer's branch forks " + std::to_string(depth) + " blocks below the tip, beyond the " +
                            std::to_string(MAX_REORG_DEPTH) + "-block switch limit; staying on this branch\n");
}

Blockchain::BlockFacts Blockchain::ReadBlockFacts(const Block& block, AcceptOptions opts) {
  const auto& txs = block.transactions;
  BlockFacts f;
  f.pow_ok = opts.skip_pow || VerifyBlockPoW(block);
  for (const auto& tx : txs) {
    auto size = SerializedSize(tx);
    // A transaction without a byte form has no id the header could commit to.
    if (!size) return f;
    f.body_bytes += *size;
  }
  f.merkle_ok = ComputeMerkleRoot(txs) == block.header.merkle_root;
  std::unordered_set<Bytes32, Bytes32Hasher> ids;
  ids.reserve(txs.size());
  f.ids_unique = true;
  for (const auto& tx : txs) {
    if (!ids.insert(tx.GetTxID()).second) {
      f.ids_unique = false;
      break;
    }
  }
  return f;
}

BlockVerdict Blockchain::AcceptBlock(const Block& block, AcceptOptions opts) {
  // The costly pure parts run before the lock; their verdicts are read in
  // the order of the checks.
  const BlockFacts facts = ReadBlockFacts(block, opts);
  BlockVerdict v = AcceptWithFacts(block, opts, facts);
  // A body the header does not commit to may be a tampered copy of a good
  // block, whatever check it failed first: the hash stays free.
  v.condemns_hash = !v.accepted && facts.merkle_ok && facts.ids_unique && CondemnsHash(v.reason);
  return v;
}

BlockVerdict Blockchain::AcceptWithFacts(const Block& block, AcceptOptions opts, const BlockFacts& facts) {
  const auto& txs = block.transactions;
  const Bytes32 hash = block.header.GetHash();
  const std::string hex = HashToHex(hash);
  const std::string parent_hex = HashToHex(block.header.prev_hash);

  // Declared before the lock so that it is released after it.
  CommitSequencer::Ticket ticket;
  CommitHook hook;
  std::vector<Block> connected;
  bool genesis_delivery = false;
  {
    std::unique_lock lock(mutex_);

    // 1-2
    if (txs.empty()) return Refuse(RejectReason::EmptyTransactions, block, opts);
    if (!txs[0].IsCoinbase()) return Refuse(RejectReason::Tx0NotCoinbase, block, opts);

    // 3-4
    uint64_t coinbase_sum = 0;
    for (const auto& out : txs[0].outputs) {
      if (out.value > MAX_SUPPLY_UNITS || coinbase_sum > MAX_SUPPLY_UNITS - out.value) {
        return Refuse(RejectReason::CoinbaseOver10x, block, opts);
      }
      coinbase_sum += out.value;
    }
    if (coinbase_sum > MAX_COINBASE_UNITS) return Refuse(RejectReason::CoinbaseOver10x, block, opts);
    const bool extends_tip = active_chain_.empty() || block.header.prev_hash == active_chain_.back().header.GetHash();
    if (!CoinbaseWithinSupplyLocked(block, coinbase_sum, extends_tip)) {
      return Refuse(RejectReason::SupplyCapOverflowPrePow, block, opts);
    }

    // 5-7
    if (!facts.pow_ok) return Refuse(RejectReason::PowVerifyFailed, block, opts);
    if (!opts.replay) {
      const auto limit = static_cast<uint32_t>(rules_.clock() + MAX_FUTURE_SECONDS);
      if (block.header.time > limit) return Refuse(RejectReason::TimestampInFuture, block, opts);
    }
    const auto parent_entry = index_.find(parent_hex);
    // Judged on the block's own branch, so that a heavier branch from a
    // network split stays acceptable when the split heals.
    if (!active_chain_.empty() && parent_entry != index_.end() &&
        MedianTimePastLocked(parent_hex) >= block.header.time) {
      return Refuse(RejectReason::TimestampBeforeMtp, block, opts);
    }

    // 8, then repeated ids: a copy with a repeated last transaction keeps
    // the genuine block's root, so it must not reach registration.
    if (!facts.merkle_ok) return Refuse(RejectReason::MerkleMismatch, block, opts);
    if (!facts.ids_unique) return Refuse(RejectReason::DuplicateTxid, block, opts);

    // 9-10
    if (txs.size() > MAX_BLOCK_TXS) return Refuse(RejectReason::TooManyTxs, block, opts);
    if (facts.body_bytes > MAX_BLOCK_TX_BYTES) return Refuse(RejectReason::BlockTooLarge, block, opts);

    // 11
    if (!opts.skip_tx_checks) {
      const TxFault fault = FirstTransactionFault(txs, extends_tip);
      if (fault.reason == RejectReason::TxValidateFailed) {
        WriteRejectLine("  [AddBlock reject h=" + std::to_string(block.height) +
                            "] tx_validate_failed idx=" + std::to_string(fault.position) + "\n",
                        opts);
        return BlockVerdict{false, RejectReason::TxValidateFailed};
      }
      if (fault.reason != RejectReason::None) return Refuse(fault.reason, block, opts);
    }

    // 12-13
    if (block_store_.count(hex)) return Refuse(RejectReason::DuplicateBlock, block, opts);
    uint64_t h = 0;
    if (parent_entry != index_.end()) {
      h = parent_entry->second.height + 1;
      if (!active_chain_.empty() && tip_height_.load() >= h + SIDE_STORE_WINDOW) {
        // A new block, not an old one of ours sent again: a branch this
        // node will never switch to, which its operator must hear about.
        if (index_.count(hex) == 0) WarnDeepForkLocked(hex, tip_height_.load() - parent_entry->second.height);
        return Refuse(RejectReason::ReorgBeyondMaxDepth, block, opts);
      }
    } else if (block.header.prev_hash != Bytes32{}) {
      return Refuse(RejectReason::OrphanParentUnknown, block, opts);
    } else if (!active_chain_.empty()) {
      // Only the first block of an empty chain stands on a null parent; any
      // other would be a height-0 side block that no retarget bounds.
      const bool genesis = hash == active_chain_.front().header.GetHash();
      return Refuse(genesis ? RejectReason::DuplicateBlock : RejectReason::OrphanParentUnknown, block, opts);
    }

    // Difficulty: canonical bits everywhere, and above height 0 exactly the
    // bits the rules demand on this branch, whatever the flags.
    if (!IsCanonicalBits(block.header.bits)) return Refuse(RejectReason::BadDifficultyBits, block, opts);
    if (h > 0 && block.header.bits != RequiredBitsLocked(parent_hex)) {
      return Refuse(RejectReason::BadDifficultyBits, block, opts);
    }

    // 14-17
    Block copy = block;
    copy.height = h;
    if (auto cp = rules_.checkpoints.find(h); cp != rules_.checkpoints.end() && cp->second != hex) {
      return Refuse(RejectReason::CheckpointMismatch, block, opts);
    }
    if (copy.transactions.empty()) return Refuse(RejectReason::EmptyAfterCopy, block, opts);
    const uint64_t total = copy.transactions[0].TotalOutput();
    if (!CoinbaseWithinSupplyLocked(copy, total, extends_tip)) {
      return Refuse(RejectReason::SupplyCapOverflow, block, opts);
    }
    // A side block's own branch decides whether it stands at the cap, when
    // the branch connects.
    const bool at_cap = !extends_tip || issued_supply_.load() >= MAX_SUPPLY_UNITS;
    if (!opts.skip_pow && h != 0 && !ValidateCoinbaseOutputs(copy, at_cap)) {
      return Refuse(RejectReason::CoinbaseOutputsInvalid, block, opts);
    }

    RegisterBlock(copy, hash, hex);

    // Copies for delivery only when there is a hook to deliver to.
    bool committed = false;
    if (active_chain_.empty()) {
      CommitBlock(std::move(copy), hash, hex);
      committed = true;
      genesis_delivery = true;
      if (on_commit_) connected.push_back(active_chain_.back());
    } else if (const std::string tip_hex = HashToHex(active_chain_.back().header.GetHash()); parent_hex != tip_hex) {
      const auto tip_entry = index_.find(tip_hex);
      const ChainWork tip_work = tip_entry == index_.end() ? ChainWork{} : tip_entry->second.chain_work;
      if (tip_work >= index_.at(hex).chain_work) {
        TrimSideStore();
        return BlockVerdict{true, RejectReason::None};
      }
      if (!Reorganize(hex, connected)) {
        connected.clear();
        return BlockVerdict{false, RejectReason::ReorgFailed};
      }
    } else {
      for (const auto& tx : copy.transactions) {
        if (!tx.IsCoinbase()) continue;
        for (const auto& out : tx.outputs) {
          if (out.value > MAX_COINBASE_UNITS) return BlockVerdict{false, RejectReason::LateCoinbaseOutput};
        }
      }
      CommitBlock(std::move(copy), hash, hex);
      committed = true;
      if (on_commit_) connected.push_back(active_chain_.back());
    }

    if (!committed && connected.empty()) return BlockVerdict{true, RejectReason::None};
    ticket = deliveries_.Take();
    hook = on_commit_;
  }

  // Lock released: the hook reads the chain through shared-lock queries.
  ticket.Wait();
  if (hook) Deliver(connected, genesis_delivery, hook);
  return BlockVerdict{true, RejectReason::None};
}

void Blockchain::Deliver(const std::vector<Block>& connected, bool genesis, const CommitHook& hook) const {
  for (const Block& b : connected) {
    std::vector<UTXO> created;
    SpentList spent;
    for (const auto& tx : b.transactions) {
      const Bytes32 id = tx.GetTxID();
      for (uint32_t i = 0; i < tx.outputs.size(); ++i) {
        created.push_back(UTXO{id, i, tx.outputs[i].value, tx.outputs[i].script_pubkey, b.height});
      }
      if (genesis || tx.IsCoinbase()) continue;
      for (const auto& in : tx.inputs) spent.emplace_back(in.prev_txid, in.prev_index);
    }
    try {
      hook(b, spent, created);
    } catch (const std::exception& e) {
      WriteLine(rules_.err, genesis ? "  [on_commit genesis] exception: " + std::string(e.what()) + "\n"
                                    : "  [on_commit] exception at height " + std::to_string(b.height) + ": " +
                                          e.what() + "\n");
    } catch (...) {
      WriteLine(rules_.err, genesis ? std::string("  [on_commit genesis] unknown exception\n")
                                    : "  [on_commit] unknown exception at height " + std::to_string(b.height) + "\n");
    }
  }
}

}  // namespace murn
