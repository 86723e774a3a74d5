/*
 * Keeps the vault's two running totals and a bounded log under one mutex. Deposits raise the
 * deposited total. Distributions are refused unless the free balance covers them. The free balance
 * and the JSON summary are both derived from the totals.
 */
#include "ledgers/vault_ledger.h"

#include <ctime>

#include "core/constants.h"
#include "core/json_text.h"

namespace murn {

void VaultLedger::Deposit(uint64_t amount, const std::string& description) {
  std::lock_guard<std::mutex> lock(mutex_);
  total_deposited_ += amount;
  // Each entry is stamped in whole seconds of wall-clock time. Once the log passes MAX_VAULT_LOG
  // entries, the oldest ones are dropped first.
  log_.push_back(VaultEntry{static_cast<int64_t>(std::time(nullptr)), amount, "deposit", description});
  while (log_.size() > MAX_VAULT_LOG) log_.pop_front();
}

bool VaultLedger::Distribute(uint64_t amount, const std::string& label, const std::string& detail) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Free saturates at zero. For example, deposited 500 and distributed 200 leaves 300, so a
  // request of 301 fails with nothing changed, while an amount of 0 always succeeds.
  const uint64_t free = total_deposited_ > total_distributed_ ? total_deposited_ - total_distributed_ : 0;
  if (free < amount) return false;
  total_distributed_ += amount;
  std::string description = label;
  if (!detail.empty()) description += " \u2192 " + detail;
  log_.push_back(VaultEntry{static_cast<int64_t>(std::time(nullptr)), amount, "distribute", description});
  return true;
}

uint64_t VaultLedger::FreeBalance() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_deposited_ > total_distributed_ ? total_deposited_ - total_distributed_ : 0;
}

std::string VaultLedger::ToJSON() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t free = total_deposited_ > total_distributed_ ? total_deposited_ - total_distributed_ : 0;
  std::string j = "{\"balance_murn\":" + FormatUnits8(free);
  j += ",\"total_deposited_murn\":" + FormatUnits8(total_deposited_);
  j += ",\"total_distributed_murn\":" + FormatUnits8(total_distributed_);
  j += ",\"vault_address\":\"" + JsonEscape(VAULT_ADDRESS);
  j += "\",\"log_entries\":" + std::to_string(log_.size()) + "}";
  return j;
}

}  // namespace murn
