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
};

class MurnNode {
 public:
  struct PendingSolution {
    uint64_t height = 0;
    Bytes32 prev_hash{};
    uint32_t nonce = 0;
    Bytes32 claimed_hash{};
    Bytes script;
    std::chrono::steady_clock::time_point received;
  };
  struct ComineTally {
    std::string script_hex;
    Bytes script;
    uint32_t count = 0;
  };

  MurnNode(const NetworkConfig& config, const std::string& data_dir);
  MurnNode(const NetworkConfig& config, const std::string& data_dir, NodeSeams seams);
  MurnNode(const MurnNode&) = delete;
  MurnNode& operator=(const MurnNode&) = delete;
  ~MurnNode() = default;

  // Backslashes become slashes; the directory, its "blocks" and its "db"
  // are created (mode 0700) with missing parents. Throws the file-system
  // error of a directory that cannot be made.
  static std::string EnsureDataDir(const std::string& path);

  // Replays or creates the chain, creates the peer server, wires the RPC
  // dispatcher and the explorer, then starts the two listeners. Throws
  // std::runtime_error "Stored chain tip is unreadable" before any write
  // when the stored tip is damaged.
  void Start();
  std::string GetNodeInfo() const;
  // Loads the stored blocks 0..tip_height into the chain and rebuilds the
  // token, staking and validator ledgers from it. Writes nothing.
  void ReplayChain(uint64_t tip_height);
  // Installs the commit callback into the chain.
  void WireDB();
  // The peer list as JSON; "[]" without a peer server.
  std::string GetPeerInfoJSON() const;

  // The stake look-up handed to the validator registry.
  uint64_t StakeOf(const std::string& address) const { return staking_.GetStake(address); }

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
  std::vector<PendingSolution> pending_solutions_;
  std::mutex solutions_mutex_;
  std::unique_ptr<net::NodeServer> p2p_;
  std::atomic<bool> running_{false};
  std::atomic<bool> mining_{false};
  std::atomic<bool> synced_{false};
  std::thread mining_thread_;
  std::atomic<uint64_t> total_hashes_{0};
  std::atomic<double> hash_rate_{0.0};
  RealKeyPair miner_key_;
  RealKeyPair pool_key_;
  uint32_t fixed_bits_ = 0;
  uint16_t p2p_port_override_ = 0;
  // Height and hash of the last block fed to the ledgers, and the issued
  // supply through it. Only the commit callback (and the replay, before any
  // other thread exists) touches them.
  uint64_t ledger_height_ = 0;
  Bytes32 ledger_hash_{};
  uint64_t ledger_supply_ = 0;
  uint64_t pool_units_ = 0;
  uint64_t window_start_ = 0;
  std::unordered_map<std::string, ComineTally> comine_tallies_;
  std::mutex comine_mutex_;
  // Set by the first failed persistence step; from then on nothing is
  // written, so the stored chain stays a prefix a restart can load.
  std::atomic<bool> persist_failed_{false};

 private:
  // Resets the token, staking and validator ledgers.
  void ResetLedgers();
  // Feeds one block to the ledgers in commit order; `supply` is the issued
  // supply through the block.
  void FeedLedgers(const Block& block, uint64_t supply);
  // Resets the ledgers and feeds them active blocks 1..end-1; answers the
  // issued supply through end-1 (0 when end is 0). `alone`: no other thread
  // exists yet (the start-up replay).
  uint64_t RebuildLedgers(uint64_t end, bool alone = false);
  void OnCommit(const Block& block, const SpentList& spent, const std::vector<UTXO>& created);
  // Persistence steps of one block, each gated on the one before.
  void Persist(const Block& block, const SpentList& spent, const std::vector<UTXO>& created, uint64_t supply);
  void CountPayouts(const Block& block);
  void InsertGenesis();
  void WireRpcAndExplorer();
  // Passed promotion proposals start a promotion paid from the vault.
  void WireGovernancePromo();
  void RestorePaidThrough();
  void SetCommitHook(CommitHook hook);
};

// Issued supply after a block whose coinbase pays `coinbase_total`, on top
// of `issued_before`; the chain's own minting rule.
inline uint64_t SupplyAfter(uint64_t issued_before, uint64_t coinbase_total) {
  return issued_before + Blockchain::MintedAmount(coinbase_total, issued_before);
}

}  // namespace murn
