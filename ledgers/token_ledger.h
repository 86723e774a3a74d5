// Balances of tokens that live on the chain, kept in whole 1e-8 units and
// fed by MINT and TRANSFER operations whose sender signed the carrier.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/constants.h"
#include "core/token_op.h"
#include "core/transaction.h"
#include "ledgers/copyable_guard.h"

namespace murn {

inline constexpr size_t MAX_TOKEN_HISTORY = 2000;

struct OnChainTokenInfo {
  std::string symbol;
  std::string name;
  std::string issuer;
  uint8_t decimals = 8;
  std::string underlying;
};

struct TokenTransferRecord {
  std::string txid;  // lowercase hex of the carrier's id
  std::string token;
  std::string from;
  std::string to;
  uint64_t amount = 0;  // 1e-8 units
  uint64_t block = 0;
  uint64_t time = 0;  // the carrying block's time
  std::string memo;
  bool is_mint = false;
  bool is_burn = false;
  bool operator==(const TokenTransferRecord&) const = default;
};

class OnChainTokenLedger {
 public:
  // The issuer of the built-in token; nobody holds the default's key.
  explicit OnChainTokenLedger(const std::string& issuer = OWNER_ADDRESS);

  // Guards every member below. Readers of the maps hold it; callers of
  // ApplyTokenOp hold it. Never held while waiting on another lock's owner.
  mutable CopyableMutex mutex_;
  std::unordered_map<std::string, OnChainTokenInfo> tokens_;
  // token + ":" + address -> units
  std::unordered_map<std::string, uint64_t> balances_;
  std::unordered_map<std::string, uint64_t> supply_;
  std::deque<TokenTransferRecord> history_;

  void ProcessBlock(const Block& block);
  // The caller holds `mutex_`. The sender must be proven by an input of tx.
  void ApplyTokenOp(const TokenOpData& op, const Transaction& tx, uint64_t height, uint64_t time);
  void ApplyTokenOp(const TokenOpData& op, const Transaction& tx, const std::vector<Bytes20>& proven,
                    uint64_t height, uint64_t time);

  double GetBalance(const std::string& token, const std::string& address) const;
  double GetSupply(const std::string& token) const;
  uint64_t GetBalanceUnits(const std::string& token, const std::string& address) const;
  uint64_t GetSupplyUnits(const std::string& token) const;
  // Newest first; a limit of 0 or below still yields the newest match.
  std::vector<TokenTransferRecord> GetHistory(const std::string& address, int limit) const;
  // The newest `limit` records, newest first.
  std::vector<TokenTransferRecord> GetAllHistory(int limit) const;
  std::string TransferToJSON(const TokenTransferRecord& r) const;
  // Empties balances, supplies and history; the tokens stay.
  void Reset();
  // A copy of the whole ledger, taken under its mutex; Restore puts such
  // a copy's state back.
  OnChainTokenLedger Snapshot() const;
  void Restore(const OnChainTokenLedger& copy);
};

}  // namespace murn
