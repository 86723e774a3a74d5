// The co-mining pool: the shares peers report for the next block, the
// tallies of the current window, the pool's units and key, and the rules
// as plain functions (which shares count, how the pool's coins are split,
// the pool state text).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chain/utxo.h"
#include "core/block.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/transaction.h"

namespace murn {

class Blockchain;
class CominePoolTestAccess;
namespace db {
class KVStore;
}

// Every function takes the lock it needs and none holds one while it calls
// out, except InfoJSON, which queries the chain (its lock second, shared)
// under the tally lock. The pending shares have a lock of their own, so
// peer threads adding shares never wait for the tallies. Safe from any
// thread: peer threads add shares, the mining thread verifies, stages and
// saves, RPC and explorer threads read InfoJSON and PoolKey, the front end
// sets the key.
class CominePool {
 public:
  struct PendingSolution {
    uint64_t height = 0;
    Bytes32 prev_hash{};
    uint32_t nonce = 0;
    Bytes32 claimed_hash{};
    Bytes script;
    std::chrono::steady_clock::time_point received;
    // The connection it came from; bounds what one peer may keep pending.
    std::string peer_id;
  };
  struct ComineTally {
    std::string script_hex;
    Bytes script;
    uint32_t count = 0;
  };
  using Tallies = std::unordered_map<std::string, ComineTally>;
  // Pool changes of one mined block, applied only once the chain has made
  // that block its tip.
  struct PoolStage {
    uint64_t height = 0;
    std::vector<Bytes> shares;  // payout scripts of the verified shares
    Bytes own_script;           // the miner's payout script
    uint64_t pool_units = 0;    // the pool's part of the reward
    bool reset = false;         // a hundredth block: the window closes
  };

  CominePool() = default;
  CominePool(const CominePool&) = delete;
  CominePool& operator=(const CominePool&) = delete;

  // A peer's found block and near-miss share, both for the next block
  // (the caller checks the height). Only P2PKH payouts are kept, one per
  // (height, nonce), within the per-peer and overall bounds; a solution
  // first prunes entries PENDING_PRUNE_AGE old.
  void AddSolution(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes& script,
                   const std::string& peer_id);
  void AddShare(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes32& claimed_hash,
                const Bytes& script, const std::string& peer_id);
  // Takes the pending entries for the found block's height (dropping those
  // 31 s old or more) and answers the payout scripts of the shares whose
  // claimed hash is right for the block's header and within four times its
  // target, in arrival order. Changes no tally; hashes with no lock held.
  std::vector<Bytes> VerifyShares(const Block& found);

  // One more for the script's tally (a new one only while there is room).
  void RecordComineTally(const Bytes& script);
  void ApplyPoolStage(const PoolStage& stage);
  // The tallies as they stand once `stage` is applied.
  Tallies TalliesWith(const PoolStage& stage) const;

  // Stores the pool state text under "comine_pool_state"; a failed write
  // is not reported (the next save rewrites everything).
  void Save(db::KVStore& index) const;
  // Reads what it can of the stored text into the pool state.
  void Load(db::KVStore& index);
  // The pool as JSON, its balance the pool key's coins on `chain` (the
  // units without a key).
  std::string InfoJSON(const Blockchain& chain) const;

  // The key whose coins pay the pool; a first public-key byte of 0 means
  // none.
  void SetPoolKey(const RealKeyPair& key);
  RealKeyPair PoolKey() const;

 private:
  friend class CominePoolTestAccess;

  // Time source of the pending shares' ages.
  std::function<std::chrono::steady_clock::time_point()> clock_ = std::chrono::steady_clock::now;

  mutable std::mutex pending_mutex_;
  std::vector<PendingSolution> pending_;

  mutable std::mutex mutex_;
  Tallies tallies_;
  uint64_t pool_units_ = 0;
  uint64_t window_start_ = 0;
  RealKeyPair pool_key_;
};

using ComineTallies = CominePool::Tallies;

inline constexpr size_t MAX_PENDING_PER_PEER = 16;
inline constexpr size_t MAX_PENDING_SOLUTIONS = 1'024;
inline constexpr size_t MAX_COMINE_TALLIES = 1'024;
// A solution announcement prunes entries older than this; share
// verification drops those at least SHARE_MAX_AGE old.
inline constexpr std::chrono::seconds PENDING_PRUNE_AGE{30};
inline constexpr std::chrono::seconds SHARE_MAX_AGE{31};
inline constexpr uint64_t POOL_WINDOW_BLOCKS = 100;
inline constexpr uint64_t POOL_PERCENT = 20;
// The pool pays from at most this many of its coins, to at most this many
// scripts: the transaction's one-byte counts.
inline constexpr size_t MAX_PAYOUT_INPUTS = MAX_TX_INPUTS;
inline constexpr size_t MAX_PAYOUT_OUTPUTS = MAX_TX_OUTPUTS;

// A share counts when `hash` (big-endian) is at most four times the target
// of `bits`. Bits with an exponent of 0 or above 32, or a zero mantissa,
// count nothing; an exponent of 1 or 2 gives a zero target. A bit shifted
// out of the top of the target makes every hash count.
bool ShareMeetsBits(const Bytes32& hash, uint32_t bits);

// The pool's coins split over the tallies that have a script, largest count
// first (then by script hex), at most MAX_PAYOUT_OUTPUTS of them: each gets
// ⌊total × count ÷ T⌋ with T the sum of the paid counts, the first also the
// remainder. Shares of 0 are left out. Empty when nothing is paid.
std::vector<TxOutput> PoolPayoutOutputs(uint64_t total, const ComineTallies& tallies);

// The signed payout from `coins` (at most MAX_PAYOUT_INPUTS of the largest
// are spent), each input signed by `pool_key` over `pool_script`. No fee.
// Empty when there are no coins, no value or no output.
std::optional<Transaction> BuildPoolPayout(const RealKeyPair& pool_key, const Bytes& pool_script,
                                           std::vector<UTXO> coins, const ComineTallies& tallies);

// "pool_units=N\nwindow_start=N\n" then "t:<hex>:<count>\n" per tally,
// sorted by hex.
std::string FormatPoolState(uint64_t pool_units, uint64_t window_start, const ComineTallies& tallies);

// Reads a pool state text leniently: lines that do not parse are skipped,
// and tallies past MAX_COMINE_TALLIES are ignored.
void ParsePoolState(std::string_view text, uint64_t& pool_units, uint64_t& window_start, ComineTallies& tallies);

}  // namespace murn
