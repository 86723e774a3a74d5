/*
 * Pools transactions keyed by hex id, mirroring each entry in a fee-rate multimap for block
 * selection and in a set of spent outpoint keys for conflict checks, with byte and memory totals
 * kept alongside. RemoveInternal undoes an entry in all of these at once. Passes that need the
 * chain take mutex_ first and the chain's lock shared inside it. MempoolOpReturnPayload reads
 * OP_RETURN payloads so pending stake locks and token transfers can be found by prefix.
 */
#include "chain/mempool.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/keys.h"

namespace murn {
namespace {

// "digits only, within u64"; empty when the text is anything else.
std::optional<uint64_t> StrictU64(const std::string& t) {
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Rejects a step whose v × 10 + d would pass 2^64 − 1 before computing it: for v =
    // 1844674407370955161 only d ≤ 5 fits.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

bool StartsWith(const Bytes& b, const std::string& prefix) {
  // Compares raw payload bytes with the prefix's chars; a payload shorter than the prefix never
  // matches.
  return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
}

}  // namespace

Bytes MempoolOpReturnPayload(const Bytes& script, bool& considered) {
  considered = false;
  // Anything not starting with 0x6a followed by at least one byte is not counted.
  if (script.size() < 2 || script[0] != 0x6a) return {};
  const uint8_t b = script[1];
  if (b <= 0x4b) {
    // A push claiming more bytes than the script holds leaves the output not counted at all.
    if (script.size() < size_t{b} + 2) return {};
    considered = true;
    return Bytes(script.begin() + 2, script.begin() + 2 + b);
  }
  // OP_PUSHDATA1 takes its length from the next byte, so that byte must exist.
  if (b == 0x4c && script.size() > 2) {
    const size_t n = script[2];
    if (script.size() < n + 3) return {};
    considered = true;
    return Bytes(script.begin() + 3, script.begin() + 3 + static_cast<std::ptrdiff_t>(n));
  }
  // Any other byte after 0x6a still counts the output, with an empty payload.
  considered = true;
  return {};
}

const char* Mempool::ResultToString(AddResult r) {
  switch (r) {
    case Accepted: return "accepted";
    case Duplicate: return "duplicate";
    case FeeTooLow: return "fee_too_low";
    case Invalid: return "invalid";
    case Full: return "full";
    case DoubleSpend: return "double_spend";
  }
  // Reached only for a value outside the enum.
  return "unknown";
}

void Mempool::RemoveInternal(const std::string& txid_hex) {
  auto it = entries_.find(txid_hex);
  if (it == entries_.end()) return;
  const MempoolEntry& e = it->second;
  // The stored iterator removes exactly this entry's node, even among equal rates.
  by_fee_rate_.erase(e.rate_pos);
  for (const auto& in : e.tx.inputs) {
    if (!in.IsNullPrevout()) spent_.erase(UTXOKey(in.prev_txid, in.prev_index));
  }
  total_bytes_ -= e.size;
  total_memory_ -= e.memory;
  // Erased last because e refers into the map.
  entries_.erase(it);
}

void Mempool::RemoveStale(const Blockchain& chain) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> stale;
  {
    // Candidates are gathered under the chain's shared lock and removed after it is released; only
    // the pool's own state changes then.
    std::shared_lock chain_lock(chain.mutex_);
    for (const auto& [id, e] : entries_) {
      for (const auto& in : e.tx.inputs) {
        if (in.IsNullPrevout()) continue;
        if (!chain.utxos_.count(UTXOKey(in.prev_txid, in.prev_index))) {
          stale.push_back(id);
          break;
        }
      }
    }
  }
  for (const auto& id : stale) RemoveInternal(id);
  refused_.Clear();
}

size_t Mempool::RemoveRefusedByBlock(const Block& block, const Blockchain& chain) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> failing;
  {
    std::shared_lock chain_lock(chain.mutex_);
    std::unordered_set<std::string> spent;
    // Starts at 1, passing over the block's first transaction; token-operation transactions are
    // passed over too.
    for (size_t i = 1; i < block.transactions.size(); ++i) {
      const Transaction& tx = block.transactions[i];
      if (IsTokenOpTransaction(tx)) continue;
      bool fails = TransactionRuleFault(tx) != RejectReason::None || !chain.ValidateTransaction(tx, false);
      for (const auto& in : tx.inputs) {
        // A second spend of one outpoint within the block marks that later transaction as failing,
        // even if it checks out alone.
        if (!in.IsNullPrevout() && !spent.insert(UTXOKey(in.prev_txid, in.prev_index)).second) fails = true;
      }
      if (fails) failing.push_back(HashToHex(tx.GetTxID()));
    }
  }
  size_t removed = 0;
  for (const auto& id : failing) {
    // Ids no longer pooled are not counted.
    if (!entries_.count(id)) continue;
    RemoveInternal(id);
    ++removed;
  }
  return removed;
}

template <typename F>
void Mempool::Select(uint64_t max_count, uint64_t max_bytes, F&& take) const {
  uint64_t taken = 0, bytes = 0;
  // Reverse order: equal rates come out newest first.
  for (auto it = by_fee_rate_.rbegin(); it != by_fee_rate_.rend() && taken < max_count; ++it) {
    const MempoolEntry& e = entries_.at(it->second);
    // Written as a subtraction so bytes + size cannot overflow, since bytes never exceeds
    // max_bytes; a misfit is skipped, not the end: with 1000 bytes, sizes 600, 500, 300 take 600
    // and 300.
    if (e.size > max_bytes - bytes) continue;
    take(e);
    bytes += e.size;
    ++taken;
  }
}

std::vector<Transaction> Mempool::GetBlockTransactions(uint64_t max_count, uint64_t max_bytes) {
  std::lock_guard lock(mutex_);
  std::vector<Transaction> out;
  Select(max_count, max_bytes, [&](const MempoolEntry& e) { out.push_back(e.tx); });
  return out;
}

std::vector<std::pair<Transaction, uint64_t>> Mempool::GetBlockTransactionsWithFees(uint64_t max_count,
                                                                                     uint64_t max_bytes) {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<Transaction, uint64_t>> out;
  Select(max_count, max_bytes, [&](const MempoolEntry& e) { out.emplace_back(e.tx, e.fee); });
  return out;
}

std::unordered_set<std::string> Mempool::GetSpentOutputs() const {
  std::lock_guard lock(mutex_);
  return spent_;
}

std::vector<bool> Mempool::SpentAmong(const std::vector<UTXO>& coins) const {
  std::vector<bool> spent(coins.size(), false);
  std::lock_guard lock(mutex_);
  // With no pooled spends every answer is false, so the look-ups are skipped.
  if (spent_.empty()) return spent;
  for (size_t i = 0; i < coins.size(); ++i) spent[i] = spent_.count(UTXOKey(coins[i].txid, coins[i].vout)) > 0;
  return spent;
}

size_t Mempool::EntryCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

uint64_t Mempool::TotalBytes() const {
  std::lock_guard lock(mutex_);
  return total_bytes_;
}

bool Mempool::Has(const std::string& txid_hex) const {
  std::lock_guard lock(mutex_);
  return entries_.count(txid_hex) > 0;
}

bool Mempool::Knows(const std::string& txid_hex) const { return Has(txid_hex) || refused_.Contains(txid_hex); }

uint64_t Mempool::MinFeeRate() const {
  std::lock_guard lock(mutex_);
  // The floor decays with time, so it is read at the pool's own clock.
  return fee_floor_.Current(Now());
}

uint64_t Mempool::MemoryUsage() const {
  std::lock_guard lock(mutex_);
  return total_memory_;
}

bool Mempool::HasPendingOpReturn(const std::string& prefix) const {
  std::lock_guard lock(mutex_);
  for (const auto& [id, e] : entries_) {
    for (const auto& out : e.tx.outputs) {
      bool considered = false;
      const Bytes payload = MempoolOpReturnPayload(out.script_pubkey, considered);
      if (considered && StartsWith(payload, prefix)) return true;
    }
  }
  return false;
}

uint64_t Mempool::GetPendingStakeUnits(const std::string& address) const {
  const std::string lock_prefix = "MURN_STAKE|LOCK|" + address + "|";
  std::lock_guard lock(mutex_);
  uint64_t sum = 0;
  for (const auto& [id, e] : entries_) {
    for (const auto& out : e.tx.outputs) {
      bool considered = false;
      const Bytes payload = MempoolOpReturnPayload(out.script_pubkey, considered);
      if (!considered || !StartsWith(payload, lock_prefix)) continue;
      // For payload MURN_STAKE|LOCK|addr|500|x the rest is 500|x and the amount read is 500; text
      // before the next bar that is not plain digits is skipped.
      const std::string rest(payload.begin() + static_cast<std::ptrdiff_t>(lock_prefix.size()), payload.end());
      const auto amount = StrictU64(rest.substr(0, rest.find('|')));
      if (!amount) continue;
      // The sum saturates at 2^64 − 1 instead of wrapping.
      sum = *amount > std::numeric_limits<uint64_t>::max() - sum ? std::numeric_limits<uint64_t>::max() : sum + *amount;
    }
  }
  return sum;
}

std::vector<Transaction> Mempool::PendingTokenTransfers(const std::string& token, const std::string& from) const {
  const std::string prefix = "MURN_TOKEN|TRANSFER|" + token + "|" + from + "|";
  std::vector<Transaction> out;
  std::lock_guard lock(mutex_);
  for (const auto& [id, e] : entries_) {
    for (const auto& output : e.tx.outputs) {
      bool considered = false;
      const Bytes payload = MempoolOpReturnPayload(output.script_pubkey, considered);
      if (considered && StartsWith(payload, prefix)) {
        out.push_back(e.tx);
        // One matching output is enough; the break keeps a transaction from being listed twice.
        break;
      }
    }
  }
  return out;
}

}  // namespace murn
