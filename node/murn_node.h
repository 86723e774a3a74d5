// The running node: owns the chain, the mempool, the ledgers, the stores, the
// RPC dispatcher, the explorer and the peer server, and wires them together.
//
// Members are declared in construction order; destruction runs in reverse,
// so the peer server and the explorer go before the chain they point into.
// Construction creates the data directory and opens the stores but starts
// no thread and opens no socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "chain/blockchain.h"
#include "chain/chain_rules.h"
#include "chain/mempool.h"
#include "core/block.h"
#include "core/bytes.h"
#include "core/constants.h"
#include "core/keys.h"
#include "core/network_config.h"
#include "core/token_op.h"
#include "explorer/block_explorer.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/testnet_snapshot.h"
#include "ledgers/tier_engine.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"
#include "ledgers/vault_ledger.h"
#include "net/node_server.h"
#include "node/block_committer.h"
#include "node/comine_pool.h"
#include "rpc/rpc_server.h"
#include "storage/kv_store.h"
#include "storage/murn_db.h"
#include "storage/storage_engine.h"

namespace murn {

// What tests and tools may put in place of the node's own parts.
struct NodeSeams {
  // All three or none: the "blocks", "utxo" and "index" stores.
  std::unique_ptr<db::KVStore> blocks;
  std::unique_ptr<db::KVStore> utxo;
  std::unique_ptr<db::KVStore> index;
  // The token ledger's built-in issuer.
  std::string token_issuer = OWNER_ADDRESS;
  // Default: the network's rules.
  std::optional<ChainRules> chain_rules;
  // Blocks between the ledger copies a branch switch restores; 0: none.
  uint64_t ledger_checkpoint_interval = DEFAULT_LEDGER_CHECKPOINT_INTERVAL;
  // The most blocks, bytes and age of a group of downloaded blocks' records.
  RecordGrouping record_grouping;
};

// Threads: the main thread constructs, sets up, starts and stops the node
// and runs the front end's main loop (MarkSynced, the status figures); the
// mining thread runs MiningLoop and the attempt's steps; peer threads
// deliver blocks, whose commit hook runs BlockCommitter on the delivering
// thread, and co-mining shares (OnPeerSolution, OnPeerShare); RPC and
// explorer threads use the subsystems' own query functions and the node's
// JSON, token-queue and flag functions.
//
// Set-up functions, marked "before Start" or "before StartMining", run on
// the main thread while the threads that read what they set do not exist.
// Everything else is safe from any thread. The flags (running, mining,
// synced, persistence failed) are atomics without a lock. The token queue
// takes token_ops_mutex_ and calls nothing under it; the co-mining pool
// takes its own locks (see CominePool), the chain's shared lock second.
// The ledger mark is the commit road's alone.
class MurnNode {
 public:
  using PendingSolution = CominePool::PendingSolution;
  using ComineTally = CominePool::ComineTally;
  using PoolStage = CominePool::PoolStage;

  MurnNode(const NetworkConfig& config, const std::string& data_dir);
  MurnNode(const NetworkConfig& config, const std::string& data_dir, NodeSeams seams);
  MurnNode(const MurnNode&) = delete;
  MurnNode& operator=(const MurnNode&) = delete;
  ~MurnNode() = default;

  // Backslashes become slashes; the directory, its "blocks" and its "db"
  // are created (mode 0700) with missing parents. Throws the file-system
  // error of a directory that cannot be made.
  static std::string EnsureDataDir(const std::string& path);

  // --- The owned subsystems ---------------------------------------------
  // Each takes its own locks in its query functions; the references stay
  // valid for the node's life. PeerServer is null until Start.
  const NetworkConfig& Config() const { return config_; }
  const std::string& DataDir() const { return data_dir_; }
  Blockchain& Chain() { return chain_; }
  const Blockchain& Chain() const { return chain_; }
  Mempool& TxPool() { return mempool_; }
  const Mempool& TxPool() const { return mempool_; }
  StakingLedger& Staking() { return staking_; }
  ValidatorRegistry& Validators() { return validators_; }
  OnChainTokenLedger& Tokens() { return tokens_; }
  TierEngine& Tiers() { return tiers_; }
  VaultLedger& Vault() { return vault_; }
  GovernanceEngine& Governance() { return governance_; }
  PromoEngine& Promos() { return promos_; }
  TestnetSnapshot& Snapshot() { return testnet_snapshot_; }
  StorageEngine& Storage() { return storage_; }
  db::MurnDB& Stores() { return db_; }
  RpcServer& Rpc() { return rpc_; }
  explorer::BlockExplorer& Explorer() { return explorer_; }
  net::NodeServer* PeerServer() { return p2p_.get(); }
  const net::NodeServer* PeerServer() const { return p2p_.get(); }
  CominePool& CoMining() { return comine_; }
  const CominePool& CoMining() const { return comine_; }
  // The road of every committed block; the commit hook calls it.
  BlockCommitter& Committer() { return committer_; }

  // --- Start and stop (main thread) ---------------------------------------
  // Before Start: the peer port in place of the network's; 0 keeps it.
  void SetP2PPort(uint16_t port) { p2p_port_override_ = port; }
  // Replays or creates the chain, creates the peer server, wires the RPC
  // dispatcher and the explorer, then starts the two listeners. Throws
  // std::runtime_error "Stored chain tip is unreadable" before any write
  // when the stored tip is damaged.
  void Start();
  bool IsRunning() const { return running_; }
  // Clears running and mining: the mining loop ends at its next check.
  void StopRunning();
  // Waits for the mining thread, if one was started.
  void JoinMiningThread();
  std::string GetNodeInfo() const;
  // Loads the stored blocks 0..tip_height into the chain and rebuilds the
  // token, staking and validator ledgers from it. Writes nothing.
  void ReplayChain(uint64_t tip_height);
  // Whether the last replay ended on a chain tip other than the stored one
  // (a chain of another network, or damaged stores).
  bool ReplayMissedStoredTip() const { return replay_missed_tip_; }
  // Installs the commit callback into the chain.
  void WireDB();

  // --- Mining ----------------------------------------------------------------
  // Before StartMining: the miner's key (also handed to a started peer
  // server as its payout script) and a fixed difficulty (0: the chain's).
  void SetMinerKey(const RealKeyPair& key);
  void SetFixedBits(uint32_t bits) { fixed_bits_ = bits; }
  // Sets mining and starts the mining thread on MiningLoop. Once only.
  void StartMining();
  bool IsMining() const { return mining_; }
  // The initial download is over: mining may begin and the peer server
  // relays and answers blocks. Any thread.
  void MarkSynced();
  bool IsSynced() const { return synced_; }
  // A persistence step failed; nothing is written any more.
  bool PersistFailed() const { return persist_failed_; }

  // Body of the mining thread: mines on the tip while running_ and
  // mining_ hold, and returns once either is cleared or persistence failed.
  void MiningLoop();
  // The peer list as JSON; "[]" without a peer server.
  std::string GetPeerInfoJSON() const;

  // --- Co-mining pool ---------------------------------------------------
  // Peer callbacks: a found block and a near-miss share for `height`, kept
  // by the pool only when `height` is the one after the tip.
  void OnPeerSolution(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes& script,
                      const std::string& peer_id);
  void OnPeerShare(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes32& claimed_hash,
                   const Bytes& script, const std::string& peer_id);
  // The pool state in and out of the index store.
  void SaveCominePool();
  void LoadCominePool();
  std::string GetPoolInfoJSON() const;

  // Appends a copy of the operation to the token-operation queue. Throws
  // std::invalid_argument with CheckTokenOp's text for an operation that
  // may not be queued.
  void QueueTokenOp(const TokenOpData& op);
  // A copy of the whole queue, for one mining attempt.
  std::vector<TokenOpData> TokenOpSnapshot();
  // Removes `count` operations (or all, when fewer remain) from the front of
  // the queue: after an accepted block, MiningResult::token_ops_carried of
  // the attempt's snapshot.
  void TrimTokenOps(size_t count);

  // --- Mining attempt (mining thread) -------------------------------------
  // Each step of one attempt can be run on its own.
  enum class HandOver { kAccepted, kStale, kRejected };
  struct MinedBlock {
    Block block;  // the found block with the node's own coinbase, nonce 0
    PoolStage stage;
  };
  // One pass of the mining loop: template search, announcement, the wait
  // for shares, share verification, rebuild, its search and the hand-over.
  // False when the loop is to end.
  bool MiningAttempt();
  // The found template with the node's own split: R from the largest
  // running promotion, the fees its transactions pay, the pool's share to
  // the pool key (or the built-in pool address without one), and on a
  // hundredth block the pool payout; `shares` and the miner's own block are
  // staged, not applied.
  MinedBlock PrepareMinedBlock(const Block& found, std::vector<Bytes> shares);
  // Searches the nonce again from 0; false once mining stops or the tip
  // leaves the block's parent.
  bool SearchMinedBlock(Block& block);
  // Hands the block to the chain. Only when it joins the active chain: the stage
  // is applied, the carried token operations (`token_ops_carried` from the
  // front) and the block's transactions leave the queue and the mempool, the
  // pool state is saved, the block line printed and the block announced.
  HandOver HandOverMinedBlock(const Block& block, const PoolStage& stage, size_t token_ops_carried,
                              double elapsed_ms);
  // Cleared mining_ or running_, or a failed persistence step.
  bool MiningHalted() const { return !mining_ || !running_ || persist_failed_; }

  // The stake look-up handed to the validator registry.
  uint64_t StakeOf(const std::string& address) const { return staking_.GetStake(address); }

 private:
  // The commit road keeps the ledger mark and the persistence flag, stops
  // mining on a failed write and feeds the ledgers.
  friend class BlockCommitter;
  friend class MurnNodeTestAccess;

  void InsertGenesis();
  void WireRpcAndExplorer();
  void RestorePaidThrough();
  void SetCommitHook(CommitHook hook);

  // Construction order.
  NetworkConfig config_;
  std::string data_dir_;
  Blockchain chain_;
  Mempool mempool_;
  StakingLedger staking_;
  ValidatorRegistry validators_;
  OnChainTokenLedger tokens_;
  TierEngine tiers_;
  VaultLedger vault_;
  GovernanceEngine governance_;
  PromoEngine promos_;
  std::vector<TokenOpData> token_ops_;
  std::mutex token_ops_mutex_;
  TestnetSnapshot testnet_snapshot_;
  StorageEngine storage_;
  db::MurnDB db_;
  RpcServer rpc_;
  explorer::BlockExplorer explorer_;
  CominePool comine_;
  std::unique_ptr<net::NodeServer> p2p_;
  std::atomic<bool> running_{false};
  std::atomic<bool> mining_{false};
  std::atomic<bool> synced_{false};
  std::thread mining_thread_;
  std::atomic<uint64_t> total_hashes_{0};
  std::atomic<double> hash_rate_{0.0};
  // Set before the mining thread starts; read by it alone.
  RealKeyPair miner_key_;
  uint32_t fixed_bits_ = 0;
  uint16_t p2p_port_override_ = 0;
  // Set by the start-up replay; read by main after Start.
  bool replay_missed_tip_ = false;
  // Height and hash of the last block fed to the ledgers, and the issued
  // supply through it. Only the commit callback (and the replay, before any
  // other thread exists) touches them.
  uint64_t ledger_height_ = 0;
  Bytes32 ledger_hash_{};
  uint64_t ledger_supply_ = 0;
  // Set by the first failed persistence step; from then on nothing is
  // written, so the stored chain stays a prefix a restart can load.
  std::atomic<bool> persist_failed_{false};
  // The pause after a found block is announced, in which co-miners' shares
  // arrive; empty: 500 ms.
  std::function<void(const Block& found)> comine_wait_;

  BlockCommitter committer_{*this};
};

// Issued supply after a block whose coinbase pays `coinbase_total`, on top
// of `issued_before`; the chain's own minting rule.
inline uint64_t SupplyAfter(uint64_t issued_before, uint64_t coinbase_total) {
  return issued_before + Blockchain::MintedAmount(coinbase_total, issued_before);
}

}  // namespace murn
