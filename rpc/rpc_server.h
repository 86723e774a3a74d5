// The JSON-RPC dispatcher: the pointers and hooks through which method
// handlers reach the node, the method table, and Handle, which turns one
// request text into one answer text.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "ledgers/wall_clock.h"
#include "rpc/order_book.h"

namespace murn {

class Blockchain;
class Mempool;
class StorageEngine;
class Transaction;
struct Block;
struct TokenOpData;
class TierEngine;
class VaultLedger;
class GovernanceEngine;
class StakingLedger;
class PromoEngine;
class TestnetSnapshot;
class OnChainTokenLedger;
class ValidatorRegistry;

// Thrown by a method whose handler is not built yet; Handle answers it with
// -32601 naming the method as it was called.
class MethodUnavailable : public std::exception {
 public:
  const char* what() const noexcept override { return "Method not available yet"; }
};

class RpcServer {
 public:
  using Params = std::vector<std::string>;
  using Handler = std::function<std::string(const Params&)>;

  RpcServer(Blockchain* chain, Mempool* mempool, StorageEngine* storage);
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;
  ~RpcServer() = default;

  // Fills the method table; later calls change nothing.
  void RegisterMethods();
  // The answer to one request text. Thread-safe and never throws.
  std::string Handle(const std::string& body) const;
  // With both the governance and the promotion engine set, installs the
  // executor that starts a promotion when a promotion proposal passes,
  // paid from the vault's coins on the chain.
  void WireGovernancePromo();

  // Wired by the node at construction and start, and by the front end; only
  // read while requests are served.
  Blockchain* chain_ = nullptr;
  Mempool* mempool_ = nullptr;
  StorageEngine* storage_ = nullptr;  // no method reads it
  std::function<void(const Transaction&)> relay_tx_;
  // Announces a block submitted through the service that became the tip.
  std::function<void(const Block&)> relay_block_;
  std::function<uint64_t()> peer_count_;
  std::function<std::string()> peer_info_;
  std::function<void()> spare_hook_;  // no method calls it
  TierEngine* tiers_ = nullptr;
  VaultLedger* vault_ = nullptr;
  GovernanceEngine* governance_ = nullptr;
  StakingLedger* staking_ = nullptr;
  std::string data_dir_;
  std::function<std::string()> pool_info_;
  std::function<std::string(int)> flush_pools_;
  PromoEngine* promos_ = nullptr;
  TestnetSnapshot* testnet_snapshot_ = nullptr;
  OnChainTokenLedger* tokens_ = nullptr;
  ValidatorRegistry* validators_ = nullptr;
  std::function<void(const TokenOpData&)> queue_token_op_;
  // Stores the registry's paid-through mark; false when the write failed.
  std::function<bool(uint64_t)> on_rewards_paid_;
  // The wall clock of the unstake rate limit; the system clock when empty.
  WallClockMs clock_;

  std::unordered_map<std::string, int64_t> last_unstake_;
  std::mutex unstake_mutex_;
  std::mutex snapshot_mutex_;

  // The exchange's order book; addresses are checked for the node's network
  // (SetTestnet, wired by the node).
  OrderBook book_;

  std::unordered_map<std::string, Handler> methods_;

 private:
  void Register(const std::string& name, Handler handler);
  // One registration function per method family.
  void RegisterNodeInfoMethods();
  void RegisterMiningInfoMethods();
  void RegisterBlockTemplateMethods();
  void RegisterBlockQueryMethods();
  void RegisterTxQueryMethods();
  void RegisterTxHistoryMethods();
  void RegisterTestnetMethods();
  void RegisterTokenMethods();
  void RegisterKeyMethods();
  void RegisterWalletFileMethods();
  void RegisterBalanceMethods();
  void RegisterTxBuildMethods();
  void RegisterVaultTierPromoMethods();
  void RegisterGovernanceMethods();
  void RegisterStakeMethods();
  void RegisterPreparedStakeMethods();
  void RegisterStakingQueryMethods();
  void RegisterValidatorQueryMethods();
  void RegisterValidatorRegistrationMethods();
  void RegisterEndorsementMethods();
  void RegisterOrderBookMethods();
  void RegisterHelp();
};

}  // namespace murn
