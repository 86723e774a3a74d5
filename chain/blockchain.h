// The node's one copy of the chain state: the active chain, the unspent
// outputs, the supply counters, the miner statistics and the index of every
// registered block. Every block enters through AddBlockDirect / AcceptBlock.
//
// Locking: mutex_ is taken exclusively by acceptance for the whole
// check-and-commit, and shared by every query; other subsystems reach the
// state only through the queries. A thread must never take mutex_ while it
// holds it (shared or exclusive).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/block_undo.h"
#include "chain/chain_rules.h"
#include "chain/commit_sequencer.h"
#include "chain/reject_reason.h"
#include "chain/script_index.h"
#include "chain/tx_index.h"
#include "chain/uint256.h"
#include "chain/utxo.h"
#include "chain/writer_preferring_mutex.h"
#include "core/block.h"
#include "core/constants.h"
#include "core/sighash.h"
#include "core/transaction.h"
#include "core/worker_pool.h"

namespace murn {

// A coinbase pays at most ten subsidies.
inline constexpr uint64_t MAX_COINBASE_UNITS = 1'902'587'510;
// What one block's transactions may pay in fees together: the coinbase
// limit less the subsidy. More could not reach a coinbase and would burn.
inline constexpr uint64_t MAX_BLOCK_FEE_UNITS = MAX_COINBASE_UNITS - BLOCK_REWARD_UNITS;
inline constexpr uint32_t MAX_FUTURE_SECONDS = 7'200;
inline constexpr size_t MAX_BLOCK_TXS = 4'096;
inline constexpr size_t MAX_BLOCK_TX_BYTES = 1'000'000;
inline constexpr size_t MAX_OP_RETURN_SCRIPT = 258;
inline constexpr uint64_t MAX_REORG_DEPTH = 100;
// Heights of full blocks kept below the tip for side branches.
inline constexpr uint64_t SIDE_STORE_WINDOW = 101;
// Bytes of side-branch blocks (registered, not active) the store keeps.
inline constexpr uint64_t MAX_SIDE_BLOCK_BYTES = 64ull * 1024 * 1024;

struct ChainIndexEntry {
  Bytes32 hash{};
  Bytes32 prev_hash{};
  uint64_t height = 0;
  // The parent's chain_work plus this block's work; never wraps.
  ChainWork chain_work;
  bool in_active_chain = false;
  // Header fields the branch walks (retarget, median time) read.
  uint32_t time = 0;
  uint32_t bits = 0;
};

// One miner address: the coinbase outputs from height 1 up that paid it
// (a block paying it twice counts twice), the lowest and the highest of
// their blocks.
struct MinerParticipant {
  std::string address;  // main-network form
  uint64_t blocks_mined = 0;  // paying outputs
  uint64_t first_block = 0;
  uint64_t last_block = 0;
};

using SpentList = std::vector<std::pair<Bytes32, uint32_t>>;

// The active tip's height, header and hash, without a copy of its block.
struct ChainTip {
  uint64_t height = 0;
  BlockHeader header;
  Bytes32 hash{};
};

// At most `limit` of a script's unspent outputs, largest first, with the
// count and total of all of them.
struct ScriptOutputs {
  std::vector<UTXO> utxos;
  uint64_t count = 0;
  uint64_t total = 0;
};
using CommitHook = std::function<void(const Block&, const SpentList&, const std::vector<UTXO>&)>;

struct AcceptOptions {
  bool skip_pow = false;        // no proof-of-work and no coinbase-split check
  bool skip_tx_checks = false;  // no per-transaction section
  bool replay = false;          // a stored block: no future-timestamp check
  // When set, a reject line is stored here instead of written, for callers
  // that print it themselves (the peer loop bounds what one peer can log).
  std::string* reject_line = nullptr;
};

struct BlockVerdict {
  bool accepted = false;
  RejectReason reason = RejectReason::None;
  // The refusal proves every block with this header hash bad: its reason
  // condemns (CondemnsHash) and the transactions are the ones the header
  // commits to (Merkle root matches, no id repeated). A tampered copy of a
  // good block never condemns the hash.
  bool condemns_hash = false;
};

// Most a coinbase on top of `issued_supply` may pay and still be accepted
// when the block's other transactions pay `fees`: the room left under
// MAX_SUPPLY_UNITS, or, where that is less, what may still be minted (at
// most one subsidy) plus the fees; never above MAX_COINBASE_UNITS. So at
// the cap a coinbase pays out the fees and mints nothing.
uint64_t CoinbaseLimit(uint64_t issued_supply, uint64_t fees);

// A confirmed transaction and where it sits, as one consistent reading.
struct FoundTransaction {
  uint64_t height = 0;
  uint32_t position = 0;  // index in its block's transaction list
  Bytes32 block_hash{};
  uint32_t block_time = 0;
  uint64_t tip_height = 0;
  Transaction tx;
};

// Whether a transaction lies in a range of heights and, when the output
// index was in range, that output.
struct FoundOutput {
  bool in_range = false;
  std::optional<TxOutput> output;
};

// The unspent-output set in two figures.
struct UtxoSummary {
  uint64_t total = 0;         // sum of every unspent value
  uint64_t script_count = 0;  // distinct locking scripts
};

// The output look-up VisitBlocks hands its visitor; it takes no lock.
using OutputLookup = std::function<FoundOutput(const Bytes32& txid, uint32_t vout, uint64_t lo, uint64_t hi)>;
// Returns false to end the visit.
using BlockVisitor = std::function<bool(const Block& block, const OutputLookup& find_output)>;

// One null-prevout input whose unlocking script begins "tok:" and one
// zero-value OP_RETURN output: the node's own ledger-operation carrier.
bool IsTokenOpTransaction(const Transaction& tx);

// The context-free part of ValidateTransaction. Pool admission applies it
// first, as it applies TransactionRuleFault.
bool TransactionWellFormed(const Transaction& tx);

// The rules a block applies to each transaction after its coinbase that
// need no chain state; None when the transaction meets them. Pool admission
// applies the same function, so the pool never holds what a block refuses.
RejectReason TransactionRuleFault(const Transaction& tx);

// Input `index` of `tx` spending the P2PKH `spent_script`: the shape of the
// unlocking script and the key's hash, then the signature.
bool VerifyP2PKHInput(const Transaction& tx, uint32_t index, const Bytes& spent_script);
// The same with the digest from a sighasher over the transaction.
bool VerifyP2PKHInput(const TxSighasher& sighasher, uint32_t index, const Bytes& spent_script);
// The same without the signature: what a spend can be refused for cheaply.
bool P2PKHScriptSigWellFormed(const Bytes& script_sig, const Bytes& spent_script);

class Blockchain {
 public:
  explicit Blockchain(ChainRules rules = ChainRules());
  Blockchain(const Blockchain&) = delete;
  Blockchain& operator=(const Blockchain&) = delete;

  // --- Acceptance ---------------------------------------------------------

  BlockVerdict AcceptBlock(const Block& block, AcceptOptions opts = {});
  bool AddBlockDirect(const Block& block, bool skip_pow, bool skip_tx_checks) {
    return AcceptBlock(block, AcceptOptions{skip_pow, skip_tx_checks, false}).accepted;
  }

  // The coinbase-split rule at the block's height field. `at_cap`: the
  // supply is all issued, so a block without fees pays a coinbase of 0.
  static bool ValidateCoinbaseOutputs(const Block& block, bool at_cap = false);
  // The shipped main-network table (its hashes are deployment constants).
  static const CheckpointTable& GetCheckpoints();
  // Base units a coinbase paying `coinbase_total` mints on top of
  // `issued_before`: at most one subsidy, never past the cap.
  static uint64_t MintedAmount(uint64_t coinbase_total, uint64_t issued_before);

  // --- Difficulty, median time, proof of work -----------------------------

  // Bits for the block after the active tip. Takes the lock shared.
  uint32_t ComputeNextBits() const;
  // Bits a child of `parent_hash` must carry; empty when the parent is not
  // registered. Takes the lock shared.
  std::optional<uint32_t> RequiredBitsAfter(const Bytes32& parent_hash) const;
  // Median time of the branch ending at `parent_hash` (a child must be
  // later); empty when the parent is not registered. Takes the lock shared.
  std::optional<uint32_t> MedianTimePastAfter(const Bytes32& parent_hash) const;
  // The header's MurnHash is below its own target.
  static bool VerifyBlockPoW(const Block& block);

  // --- Transactions -------------------------------------------------------

  // Against the unspent set, under the lock shared.
  bool CheckTransaction(const Transaction& tx, bool allow_coinbase) const;

  // --- Settings and hooks -------------------------------------------------

  // Read by the status line, the RPC service and the explorer; never by the
  // chain itself. Set at start-up.
  uint64_t StakingActivationSupply() const { return staking_activation_supply_.load(); }
  void SetStakingActivationSupply(uint64_t units) { staking_activation_supply_.store(units); }
  // Called after each commit, without the lock (see CommitHook); installed
  // under the write lock.
  void SetCommitHook(CommitHook hook);
  // Cap on the bytes of side-branch blocks kept; tests lower it.
  void SetSideStoreCap(uint64_t bytes);

  // --- Queries (each takes the lock shared) -------------------------------

  // Counters read without the lock.
  uint64_t TipHeight() const { return tip_height_.load(); }
  uint64_t FeeTotal() const { return fee_total_.load(); }
  uint64_t IssuedSupply() const { return issued_supply_.load(); }
  // What the block's transactions after the coinbase pay in fees on the
  // current unspent outputs (a transaction with an input not there pays 0).
  uint64_t BlockFees(const Block& block) const;

  Block GetBlock(uint64_t height) const;
  Block Tip() const;
  // Empty on an empty chain.
  std::optional<ChainTip> TipHeader() const;
  std::optional<Block> GetBlockByHash(const Bytes32& hash) const;
  // Hash of the active block at `height`; empty above the tip.
  std::optional<Bytes32> ActiveHashAt(uint64_t height) const;
  std::vector<Block> GetBlockRange(uint64_t start, uint64_t count) const;
  std::optional<UTXO> GetUTXO(const Bytes32& txid, uint32_t index) const;
  // Largest first.
  std::vector<UTXO> GetUTXOsForScript(const Bytes& script) const;
  // Copies only the `limit` largest outputs.
  ScriptOutputs GetUTXOsForScript(const Bytes& script, size_t limit) const;
  uint64_t GetBalance(const Bytes& script) const;
  // (main-network address, balance in coins), largest first; P2PKH only.
  std::vector<std::pair<std::string, double>> GetTopHolders(uint64_t n) const;
  uint64_t GetBlocksMined(const std::string& script_hex) const;
  // The undo records kept for the newest active blocks.
  struct UndoWindowUse {
    uint64_t blocks = 0;
    uint64_t bytes = 0;
  };
  UndoWindowUse UndoWindow() const;
  // From the script index's running totals; no walk of the set.
  UtxoSummary GetUtxoSummary() const;
  // Number of 1440-block windows ending at end_height, end_height − 1440, …
  // (at most `count`) in which the script was paid by a coinbase.
  uint64_t GetActiveWindowCount(const std::string& script_hex, uint64_t count, uint64_t end_height) const;
  // Every P2PKH coinbase payee other than the vault, from the miner
  // statistics (no block is read), by first block then address.
  std::vector<MinerParticipant> MinerParticipation() const;
  // The highest active block holding the id; one shared lock, only the
  // transaction is copied.
  std::optional<FoundTransaction> FindTransaction(const Bytes32& txid) const;
  // The transaction in an active block of heights lo..hi, and its output
  // `vout` when the transaction has one.
  FoundOutput FindOutput(const Bytes32& txid, uint32_t vout, uint64_t lo, uint64_t hi) const;
  // Runs fn on each active block of lo..hi (clamped to the tip), lowest
  // first, in place under one shared lock, until fn returns false. fn must
  // call nothing that takes the chain's lock; its look-up does not.
  void VisitBlocks(uint64_t lo, uint64_t hi, const BlockVisitor& fn) const;

  // Which parts StateText writes beyond the active state (chain, hash
  // map, counters, miner statistics, unspent set, script and transaction
  // indexes).
  struct StateParts {
    bool index_flags = true;     // each index entry's active flag
    bool index_entries = false;  // every field of each index entry
    bool block_store = false;    // the stored blocks' keys and heights
    bool block_bytes = false;    // the active blocks' byte forms
  };
  // The state as sorted text, one fact per line; equal texts mean equal
  // states. Takes the lock shared.
  std::string StateText(StateParts parts) const;
  std::string StateText() const { return StateText(StateParts{}); }

  // Whether no block has been connected yet.
  bool Empty() const;
  // The active block at `height`; empty above the tip.
  std::optional<Block> BlockAt(uint64_t height) const;
  // The block's index entry, when it is registered.
  std::optional<ChainIndexEntry> IndexEntry(const Bytes32& hash) const;
  // Whether the side store keeps a copy of the block.
  bool HasStoredBlock(const Bytes32& hash) const;
  // Blocks in the side store and entries in the block index.
  struct StoreCounts {
    uint64_t stored = 0;
    uint64_t registered = 0;
  };
  StoreCounts Counts() const;
  // Active blocks paying each 25-byte coinbase script (hex), and the
  // heights of one script's blocks, ascending, a height once per output of
  // its coinbase paying the script.
  std::unordered_map<std::string, uint64_t> MinerBlockCounts() const;
  std::vector<uint64_t> MinerHeights(const std::string& script_hex) const;
  // Runs fn on every unspent output under one shared lock; fn must call
  // nothing that takes the chain's lock.
  void VisitUtxos(const std::function<void(const UTXO&)>& fn) const;
  // Where the transaction index places an id, and its size.
  std::optional<TxLocation> FindTxLocation(const Bytes32& txid) const;
  struct TxIndexUse {
    uint64_t entries = 0;
    uint64_t bytes = 0;
  };
  TxIndexUse TxIndexSize() const;

  // Registered in index_ (active, side or refused after registration).
  bool IsKnownBlock(const Bytes32& hash) const;

  const ChainRules& Rules() const { return rules_; }

 private:
  friend class ChainTestAccess;
  friend class Mempool;

  std::atomic<uint64_t> staking_activation_supply_{5'000'000'000};
  mutable WriterPreferringMutex mutex_;
  // Written only under the write lock; readable without it.
  std::atomic<uint64_t> tip_height_{0};
  std::atomic<uint64_t> issued_supply_{0};
  std::atomic<uint64_t> fee_total_{0};
  std::vector<Block> active_chain_;
  std::unordered_map<std::string, uint64_t> height_by_hash_;
  // Write only through AddUtxo / EraseUtxo / ClearUtxos, which keep
  // script_index_ in step.
  std::unordered_map<std::string, UTXO> utxos_;
  std::unordered_map<std::string, uint64_t> miner_blocks_;
  std::unordered_map<std::string, std::vector<uint64_t>> miner_heights_;
  CommitHook on_commit_;
  std::unordered_map<std::string, ChainIndexEntry> index_;
  std::unordered_map<std::string, Block> block_store_;
  ScriptIndex script_index_;
  // Ids of the active chain's transactions; written with active_chain_.
  TxIndex tx_index_;
  // Cap on the side-branch blocks in block_store_.
  uint64_t side_store_cap_bytes_ = MAX_SIDE_BLOCK_BYTES;


  // Write lock held. Connects a block that extends the tip.
  void CommitBlock(const Block& block);
  // Write lock held. Keeps a copy in block_store_ and enters the block in
  // index_ with its cumulative work; a block already stored is left alone.
  void RegisterBlock(const Block& block);
  // Write lock held. Switches the active chain to the branch ending at
  // new_tip_hex; on true `connected` holds the new blocks, oldest first.
  bool Reorganize(const std::string& new_tip_hex, std::vector<Block>& connected);
  // Write lock held. Recomputes utxos_ and the supply counters from genesis
  // up to the given block; false when a block of the branch is gone.
  bool RebuildUTXOSet(const std::string& tip_hex);
  // Lock held. Hash hex of the block and its registered ancestors, newest
  // first; ends at genesis or at the first ancestor without an entry.
  std::vector<std::string> GetAncestorChain(const std::string& hex) const;
  // Write lock held. Evicts side-branch leaves of least work until the side
  // blocks fit the cap; active blocks stay.
  void TrimSideStore();

  // Write lock held. The only writers of utxos_.
  void AddUtxo(const UTXO& utxo);
  void EraseUtxo(const std::string& key);
  void ClearUtxos();

  // Median time of the active tip's last eleven blocks. Lock held by the
  // caller; needs a non-empty chain.
  uint32_t MedianTimePast() const;
  // Against utxos_; the caller holds the lock.
  bool ValidateTransaction(const Transaction& tx, bool allow_coinbase) const;

  // What is left of an input's check once its spent output is known: the
  // unlocking script's shape, the key's hash and the signature. Pure, so
  // the checks of many inputs run side by side.
  struct InputCheck {
    const Transaction* tx = nullptr;
    // Over `tx` when it has enough inputs for shared digest work to pay.
    const TxSighasher* sighasher = nullptr;
    uint32_t input = 0;
    const Bytes* spent_script = nullptr;  // in utxos_, which the lock keeps still
    size_t position = 0;                  // the transaction's index in its block
  };
  // The checks of a run of transactions; a deque, so that the sighashers
  // stay in place as more are added.
  struct InputChecks {
    std::deque<TxSighasher> sighashers;
    std::vector<InputCheck> checks;
  };
  // Lock held. ValidateTransaction for a transaction that is not
  // coinbase-shaped, up to its inputs' checks, which are added to
  // `checks`; false, with nothing added, when it fails before them.
  bool CollectInputChecks(const Transaction& tx, size_t position, InputChecks& checks) const;
  // The index of the first failing check in `checks.checks` (its size when
  // none fails), the checks spread over the signature pool.
  size_t FirstFailingCheck(const InputChecks& checks) const;
  // Lock held. What the transactions after the coinbase pay in fees, on
  // utxos_: inputs above outputs, for each one whose inputs are all there.
  uint64_t BlockFeesLocked(const std::vector<Transaction>& txs) const;
  // Lock held. A coinbase paying `total` stays within CoinbaseLimit on top
  // of issued_supply_; the fees are read from utxos_ only when the room
  // under the cap is not enough, and only when `fees_readable`.
  bool CoinbaseWithinSupplyLocked(const Block& block, uint64_t total, bool fees_readable) const;
  // Lock held. Each transaction after the coinbase in order: its spends
  // against utxos_ (when `check_spends`, and not for ledger carriers), the
  // outpoints already spent in the block, then TransactionRuleFault. The
  // first failing step of the first failing transaction, or None.
  struct TxFault {
    size_t position = 0;
    RejectReason reason = RejectReason::None;
  };
  TxFault FirstTransactionFault(const std::vector<Transaction>& txs, bool check_spends) const;

  struct HeaderFacts {
    uint32_t time = 0;
    uint32_t bits = 0;
  };
  // Header facts of the ancestor at `height` of the registered block
  // `hex` (height at most that block's); lock held.
  HeaderFacts AncestorFacts(const std::string& hex, uint64_t height) const;
  // Lock held; `parent_hex` must be registered.
  uint32_t RequiredBitsLocked(const std::string& parent_hex) const;
  uint32_t MedianTimePastLocked(const std::string& parent_hex) const;
  uint32_t NextBitsForTip(const std::string& tip_hex) const;

  // RegisterBlock and CommitBlock for a block whose hash the caller has;
  // the commit moves the block into the chain.
  void RegisterBlock(const Block& block, const Bytes32& hash, const std::string& hex);
  void CommitBlock(Block&& block, const Bytes32& hash, const std::string& hex);

  // What acceptance works out from the block alone, before the lock.
  struct BlockFacts {
    bool pow_ok = false;
    size_t body_bytes = 0;
    bool merkle_ok = false;   // every transaction has a byte form; the root matches
    bool ids_unique = false;  // no transaction id repeated
  };
  static BlockFacts ReadBlockFacts(const Block& block, AcceptOptions opts);
  BlockVerdict AcceptWithFacts(const Block& block, AcceptOptions opts, const BlockFacts& facts);
  BlockVerdict Refuse(RejectReason reason, const Block& block, const AcceptOptions& opts) const;
  void WriteRejectLine(const std::string& line, const AcceptOptions& opts) const;
  // Under the write lock: the warning that a branch is too deep to switch
  // to, once per refused block hash.
  void WarnDeepForkLocked(const std::string& hex, uint64_t depth);
  static constexpr size_t MAX_DEEP_FORK_WARNINGS = 1'000;
  std::unordered_set<std::string> deep_fork_warned_;
  FoundOutput FindOutputLocked(const Bytes32& txid, uint32_t vout, uint64_t lo, uint64_t hi) const;
  void CountMiner(const Block& block);
  // CountMiner undone for the active chain's highest block.
  void UncountMiner(const Block& block);
  // The unspent-output and supply part of a commit; with `undo`, what it
  // removed is recorded there.
  void ApplyBlockOutputs(const Block& block, BlockUndo* undo = nullptr);
  // ApplyBlockOutputs reversed, from the record it made.
  void UndoBlockOutputs(const Block& block, const BlockUndo& undo);

  // Undo records of the newest active blocks, the last for the tip.
  void PushUndo(BlockUndo&& undo);
  // Drops the oldest records beyond the window.
  void TrimUndo();
  // Takes the active tip off the chain with its undo record.
  void DisconnectTip(Block& block, BlockUndo& undo);
  // Re-checks a registered branch block and appends it to the active
  // chain; false, with nothing changed, when it does not connect.
  bool ConnectBranchBlock(const std::string& hex, std::vector<Block>& connected);
  // The two roads of Reorganize: block by block above a fork inside the
  // undo window, or a rebuild from genesis below it. `path` holds the new
  // branch above the fork, oldest first.
  bool SwitchByUndo(uint64_t fork_height, const std::vector<std::string>& path, std::vector<Block>& connected);
  bool SwitchByRebuild(const std::string& fork_hex, uint64_t fork_height, const std::vector<std::string>& path,
                       std::vector<Block>& connected);
  // After a switch: the line, the store window and the side-block cap.
  void FinishSwitch(const std::string& new_tip_hex);
  void Deliver(const std::vector<Block>& connected, bool genesis, const CommitHook& hook) const;

  // Erases stored blocks below the window after a commit; the active block
  // that just left it by key when no other block can be that low.
  void PruneStore();

  ChainRules rules_;
  // Threads for the signature checks; they start with the first batch of
  // two or more checks.
  mutable WorkerPool sig_pool_;
  CommitSequencer deliveries_;
  // No stored block off the active chain is lower than this: lowered when
  // a block is stored or leaves the active chain, raised by a full prune.
  uint64_t side_floor_ = UINT64_MAX;
  // Order in which side blocks were first seen, for eviction ties.
  std::unordered_map<std::string, uint64_t> side_arrival_;
  uint64_t next_arrival_ = 0;
  // One record per block for the newest active blocks, the tip's last.
  std::deque<BlockUndo> undo_;
  uint64_t undo_bytes_ = 0;
};

}  // namespace murn
