// The node's bookkeeping of the vault: fee deposits and promotion payouts.
// It holds totals and a log, not coins, and lives in memory only.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace murn {

inline constexpr size_t MAX_VAULT_LOG = 10'000;

struct VaultEntry {
  int64_t time = 0;
  uint64_t amount = 0;
  std::string kind;  // "deposit" or "distribute"
  std::string description;
};

class VaultLedger {
 public:
  // The RPC service reads the totals directly while holding it.
  mutable std::mutex mutex_;
  uint64_t total_deposited_ = 0;
  uint64_t total_distributed_ = 0;  // never above total_deposited_
  std::deque<VaultEntry> log_;

  void Deposit(uint64_t amount, const std::string& description);
  // Debits when the free balance covers `amount`; false (and no entry)
  // otherwise.
  bool Distribute(uint64_t amount, const std::string& label, const std::string& detail);
  // Deposited minus distributed, in base units.
  uint64_t FreeBalance() const;
  std::string ToJSON() const;
};

}  // namespace murn
