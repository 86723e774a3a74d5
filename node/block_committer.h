// The road of every committed block after the chain took it: the ledgers
// brought to its parent, the stored records, the ledger feed, the pool
// sweep, the vault's fee credit, the payout counters and the published
// ledger tip. One step per function; a failure is reported once.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/blockchain.h"
#include "core/block.h"
#include "node/ledger_checkpoints.h"
#include "node/record_writer.h"

namespace murn {

class MurnNode;

class BlockCommitter {
 public:
  explicit BlockCommitter(MurnNode& node);
  BlockCommitter(const BlockCommitter&) = delete;
  BlockCommitter& operator=(const BlockCommitter&) = delete;

  // The chain's commit hook. Lets no exception out.
  void Commit(const Block& block, const SpentList& spent, const std::vector<UTXO>& created);

  // Resets the token, staking and validator ledgers and feeds them active
  // blocks 1..end-1; answers the issued supply through end-1. `alone`: no
  // other thread exists yet (the start-up replay).
  uint64_t RebuildLedgers(uint64_t end, bool alone = false);

  // Ledger copies every `every` blocks (0: none) over the newest `window`.
  void ConfigureCheckpoints(uint64_t every, uint64_t window) { checkpoints_.Configure(every, window); }
  size_t CheckpointCount() const { return checkpoints_.Count(); }
  // How downloaded blocks' records are grouped.
  void ConfigureGrouping(RecordGrouping grouping) { records_.Configure(grouping); }
  // Writes the records still waiting in a group (clean shutdown); false
  // when that or an earlier write failed.
  bool FlushRecords() { return records_.Flush(); }
  size_t PendingRecords() const { return records_.Pending(); }
  // Ledger re-feeds since construction that started from genesis, and
  // blocks fed by re-feeds of either kind.
  uint64_t FullRebuilds() const { return full_rebuilds_; }
  uint64_t RefedBlocks() const { return refed_blocks_; }

 private:
  // The ledgers as they stood after the block's parent: unchanged when
  // the block extends what they took, else restored from the newest copy
  // on the chain below it (or rebuilt from genesis) and fed up to the
  // parent. Answers the issued supply through the parent.
  uint64_t AlignLedgers(const Block& block);
  // The block's records, on their own or, for a downloaded block, in a
  // group; false (with the one "[ERR]" line, mining stopped) once a write
  // failed.
  bool StoreRecords(const Block& block, const SpentList& spent, const std::vector<UTXO>& created, uint64_t supply);
  // The first failed write: no further write, mining stopped, one line.
  void PersistenceFailed(uint64_t height, const char* step);
  void FeedLedgers(const Block& block, uint64_t supply);
  // A ledger copy after `block` when one is due within the window.
  void MaybeCheckpoint(const Block& block, uint64_t supply, uint64_t tip);
  // Active blocks from..end-1 into the ledgers on top of `supply`.
  uint64_t FeedRange(uint64_t from, uint64_t end, uint64_t supply, bool alone);
  void SweepPool();
  // The block's fees, judged on the supply before it (0 when unknown).
  void CreditVault(const Block& block, uint64_t issued_before);
  void CountPayouts(const Block& block);
  void PublishLedgerTip(const Block& block, uint64_t supply);

  MurnNode& node_;
  LedgerCheckpoints checkpoints_;
  uint64_t full_rebuilds_ = 0;
  uint64_t refed_blocks_ = 0;
  // Last: destroyed first, flushing its group while the node's parts live.
  RecordWriter records_;
};

}  // namespace murn
