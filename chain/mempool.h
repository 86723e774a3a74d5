// The transactions waiting to be mined, ordered by fee rate.
//
// Locking: mutex_ guards every member and is always taken before the
// chain's lock, which the pool then takes shared, never twice on one thread
// and never while waiting for the chain's write lock. Signatures are
// checked with neither held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/fee_floor.h"
#include "chain/refused_tx_cache.h"
#include "chain/utxo.h"
#include "core/block.h"
#include "core/transaction.h"

namespace murn {

class Blockchain;

inline constexpr size_t MEMPOOL_MAX_ENTRIES = 5'000;
// Bounds the serialized bytes and, separately, the memory the entries take.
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
  uint64_t memory = 0;    // decoded form and index nodes, in heap bytes
  // This entry's node in by_fee_rate_, so removal never scans a run of
  // equal rates.
  FeeRateIndex::iterator rate_pos;
};

class Mempool {
 public:
  enum AddResult : int { Accepted = 0, Duplicate = 1, FeeTooLow = 2, Invalid = 3, Full = 4, DoubleSpend = 5 };

  struct Admission {
    AddResult result = Invalid;
    // Refused for a bad signature, a malformed unlocking script or an output
    // script too long to sign over: no honest relay passes such a
    // transaction on.
    bool bad_script = false;
    // Answered from the refused-id cache, without a check.
    bool repeat = false;
    // Refused as Invalid for a fee above MAX_BLOCK_FEE_UNITS, which no
    // coinbase could pay out.
    bool fee_too_high = false;
  };

  Mempool() = default;
  Mempool(const Mempool&) = delete;
  Mempool& operator=(const Mempool&) = delete;

  // The only way in. Every refusal that needs no signature comes first;
  // the signatures are checked without the locks, and the conflicts again
  // before the insert.
  Admission Admit(const Transaction& tx, uint32_t height, const Blockchain& chain);
  // Admit's verdict. `fee` is the caller's figure and is not used: the pool
  // computes the fee from the spent outputs.
  AddResult Add(const Transaction& tx, uint64_t fee, uint32_t height, const Blockchain& chain) {
    (void)fee;
    return Admit(tx, height, chain).result;
  }
  // Takes the pooled `old_ids` out and offers `tx` in their place, under
  // one hold of the pool's lock; on any verdict but Accepted the old
  // entries are back as they were. Ids that are not pooled are passed over.
  AddResult Replace(const std::vector<std::string>& old_ids, const Transaction& tx, uint32_t height,
                    const Blockchain& chain);
  // Pools a transaction without any check but the capacity; for tests that
  // need a pool holding what admission refuses.
  AddResult InsertUnchecked(const Transaction& tx, uint64_t fee, uint32_t height);
  // Caller holds mutex_. No effect for an id that is not pooled.
  void RemoveInternal(const std::string& txid_hex);
  // Drops every entry that spends an output the chain no longer has.
  // Drops every entry that spends an output the chain no longer has, and
  // forgets the refused ids (the block may have made them valid).
  void RemoveStale(const Blockchain& chain);
  // After the chain refused a block the node built from the pool: removes
  // the block's pooled transactions that fail a block's per-transaction
  // checks on the current tip. Answers how many went.
  size_t RemoveRefusedByBlock(const Block& block, const Blockchain& chain);
  // Highest fee rate first, newest first among equal rates; an entry that
  // does not fit in the bytes left is skipped.
  std::vector<Transaction> GetBlockTransactions(uint64_t max_count, uint64_t max_bytes);
  std::vector<std::pair<Transaction, uint64_t>> GetBlockTransactionsWithFees(uint64_t max_count, uint64_t max_bytes);

  std::unordered_set<std::string> GetSpentOutputs() const;
  // For each coin, whether a pooled transaction spends it: one lock and one
  // look-up per coin, no copy of the pool's set.
  std::vector<bool> SpentAmong(const std::vector<UTXO>& coins) const;
  // Each takes the mutex on its own.
  size_t EntryCount() const;
  uint64_t TotalBytes() const;
  bool Has(const std::string& txid_hex) const;
  // Pooled, or refused as invalid since the last block.
  bool Knows(const std::string& txid_hex) const;
  bool WasRefused(const std::string& txid_hex) const { return refused_.Contains(txid_hex); }
  // The least fee rate (base units per 1000 bytes) admission takes now.
  uint64_t MinFeeRate() const;
  // Heap bytes the entries take, as counted against the cap.
  uint64_t MemoryUsage() const;
  // Signatures verified by admission so far.
  uint64_t SignatureChecks() const { return signature_checks_.load(); }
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
  uint64_t total_memory_ = 0;
  FeeFloor fee_floor_;
  // Unix seconds; tests step it.
  std::function<int64_t()> clock_;

 private:
  // mutex_ held. Whether an entry of `size` bytes and `memory` heap bytes
  // at `rate` fits once cheaper entries go; with `evict` they go (and the
  // fee floor rises past them). False leaves the pool unchanged.
  bool MakeRoom(uint64_t size, uint64_t memory, uint64_t rate, bool evict);
  // A pool entry of a copy of `tx`, built before the lock is taken.
  MempoolEntry NewEntry(const Transaction& tx, uint64_t fee, uint64_t size, uint32_t height, uint64_t memory) const;
  // mutex_ held. `keys` are the UTXOKeys of the entry's inputs, in order.
  void InsertEntry(const std::string& id, MempoolEntry e, std::vector<std::string> keys);
  // Refusals that need neither the pool nor the chain.
  std::optional<Admission> CheckAlone(const Transaction& tx, const std::string& id, uint64_t size);
  // mutex_ held. The inputs against the pool and the unspent set, the fee,
  // the floor and the room; empty when they pass, with the spent scripts
  // and the fee filled in.
  std::optional<Admission> CheckInputs(const Transaction& tx, const std::string& id, uint64_t size, uint64_t memory,
                                       const std::vector<std::string>& keys, const Blockchain& chain,
                                       std::vector<Bytes>& spent_scripts, uint64_t& fee);
  // The unlocking scripts' shapes and policy, then every signature.
  std::optional<Admission> CheckScripts(const Transaction& tx, const std::string& id,
                                        const std::vector<Bytes>& spent_scripts);
  Admission Refuse(const std::string& id, AddResult result, bool bad_script = false);
  int64_t Now() const;

  // Entries in selection order; mutex_ held.
  template <typename F>
  void Select(uint64_t max_count, uint64_t max_bytes, F&& take) const;

  RefusedTxCache refused_;
  std::atomic<uint64_t> signature_checks_{0};
};

// The payload of an OP_RETURN output as the pool reads it (a direct push
// or OP_PUSHDATA1); empty when the script carries none. `considered` tells
// whether the output counts at all.
Bytes MempoolOpReturnPayload(const Bytes& script, bool& considered);

}  // namespace murn
