// The transactions waiting to be mined, ordered by fee rate.
//
// Locking: mutex_ guards every member and is always taken before the
// chain's lock, which the pool then takes shared, never twice on one thread
// and never while waiting for the chain's write lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/transaction.h"

namespace murn {

class Blockchain;

inline constexpr size_t MEMPOOL_MAX_ENTRIES = 5'000;
inline constexpr uint64_t MEMPOOL_MAX_BYTES = 52'428'800;
// No block could hold a larger transaction.
inline constexpr uint64_t MEMPOOL_MAX_TX_BYTES = 1'000'000;

using FeeRateIndex = std::multimap<uint64_t, std::string>;

struct MempoolEntry {
  Transaction tx;
  uint64_t fee = 0;       // spent outputs' values minus the outputs
  uint64_t fee_rate = 0;  // fee × 1000 / size
  int64_t time = 0;       // admission, seconds since 1970
  uint64_t size = 0;      // serialized bytes
  uint32_t height = 0;    // chain height given at admission
  // This entry's node in by_fee_rate_, so removal never scans a run of
  // equal rates.
  FeeRateIndex::iterator rate_pos;
};

class Mempool {
 public:
  enum AddResult : int { Accepted = 0, Duplicate = 1, FeeTooLow = 2, Invalid = 3, Full = 4, DoubleSpend = 5 };

  Mempool() = default;
  Mempool(const Mempool&) = delete;
  Mempool& operator=(const Mempool&) = delete;

  // The only way in. `fee` is the caller's figure and is not used: the pool
  // computes the fee from the spent outputs.
  AddResult Add(const Transaction& tx, uint64_t fee, uint32_t height, const Blockchain& chain);
  // Caller holds mutex_. No effect for an id that is not pooled.
  void RemoveInternal(const std::string& txid_hex);
  // Drops every entry that spends an output the chain no longer has.
  void RemoveStale(const Blockchain& chain);

  // Highest fee rate first, newest first among equal rates; an entry that
  // does not fit in the bytes left is skipped.
  std::vector<Transaction> GetBlockTransactions(uint64_t max_count, uint64_t max_bytes);
  std::vector<std::pair<Transaction, uint64_t>> GetBlockTransactionsWithFees(uint64_t max_count, uint64_t max_bytes);

  std::unordered_set<std::string> GetSpentOutputs() const;
  // Each takes the mutex on its own.
  size_t EntryCount() const;
  uint64_t TotalBytes() const;
  bool Has(const std::string& txid_hex) const;
  // Some pooled output's OP_RETURN payload begins with `prefix`.
  bool HasPendingOpReturn(const std::string& prefix) const;
  // Sum of the amounts of the address's pooled stake locks.
  uint64_t GetPendingStakeUnits(const std::string& address) const;
  // Copies of the pooled transactions with an OP_RETURN payload beginning
  // "MURN_TOKEN|TRANSFER|" token "|" from "|". Whether `from` signed them
  // is left to the caller, outside the pool's lock.
  std::vector<Transaction> PendingTokenTransfers(const std::string& token, const std::string& from) const;

  static const char* ResultToString(AddResult r);

  // The count and the byte total, read together.
  struct Summary {
    uint64_t count = 0;
    uint64_t bytes = 0;
  };
  Summary GetSummary() const;
  // Pooled ids (64 lowercase hex digits) in the map's own order.
  std::vector<std::string> GetTxIds() const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, MempoolEntry> entries_;
  FeeRateIndex by_fee_rate_;
  std::unordered_set<std::string> spent_;
  uint64_t total_bytes_ = 0;

 private:
  // Entries in selection order; mutex_ held.
  template <typename F>
  void Select(uint64_t max_count, uint64_t max_bytes, F&& take) const;
};

// The payload of an OP_RETURN output as the pool reads it (a direct push
// or OP_PUSHDATA1); empty when the script carries none. `considered` tells
// whether the output counts at all.
Bytes MempoolOpReturnPayload(const Bytes& script, bool& considered);

}  // namespace murn
