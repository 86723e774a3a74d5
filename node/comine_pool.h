// The co-mining pool's rules as plain functions: which shares count, how
// the pool's coins are split, and the pool state text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chain/utxo.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/transaction.h"
#include "node/murn_node.h"

namespace murn {

using ComineTallies = std::unordered_map<std::string, MurnNode::ComineTally>;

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
