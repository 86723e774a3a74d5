// The bits and the median time a block must meet on its own branch, and
// the proof-of-work test.
#include <mutex>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "chain/difficulty.h"
#include "core/hex.h"
#include "core/murn_hash.h"

namespace murn {

// Walks back from the block named by hex to its ancestor at the given height and returns that
// ancestor's time and bits. Each step follows prev_hash through index_; as soon as the walk stands
// on an active-chain block at or above the wanted height, that ancestor must be active too, so it
// is read straight from active_chain_. A walk that leaves index_ returns empty facts.
Blockchain::HeaderFacts Blockchain::AncestorFacts(const std::string& hex, uint64_t height) const {
  std::string cur = hex;
  for (;;) {
    // Once the walk reaches the active chain, the rest is a direct look-up.
    if (auto a = height_by_hash_.find(cur); a != height_by_hash_.end() && height <= a->second) {
      const BlockHeader& hdr = active_chain_[height].header;
      return {hdr.time, hdr.bits};
    }
    auto e = index_.find(cur);
    if (e == index_.end()) return {};
    if (e->second.height <= height) return {e->second.time, e->second.bits};
    cur = HashToHex(e->second.prev_hash);
  }
}

// Order matters: fixed_bits overrides everything, an unknown parent gets EMPTY_CHAIN_BITS, and a
// parent no higher than GENESIS_BITS_LAST_TIP repeats the genesis bits of its own branch. Only
// beyond that does NextBitsAfter retarget, reading past times along the parent's branch, not the
// active chain.
uint32_t Blockchain::RequiredBitsLocked(const std::string& parent_hex) const {
  if (rules_.fixed_bits) return *rules_.fixed_bits;
  const auto it = index_.find(parent_hex);
  if (it == index_.end()) return EMPTY_CHAIN_BITS;
  const ChainIndexEntry& p = it->second;
  if (p.height <= GENESIS_BITS_LAST_TIP) return AncestorFacts(parent_hex, 0).bits;
  return NextBitsAfter(p.height, p.bits, p.time, 0,
                       [&](uint64_t h) { return AncestorFacts(parent_hex, h).time; });
}

// Gathers up to MEDIAN_TIME_BLOCKS times, newest first: side blocks one by one through index_,
// then, once an active block is reached, its height and all lower ones straight from
// active_chain_. Returns 0 when nothing is found, so any block time passes the check in
// acceptance.
uint32_t Blockchain::MedianTimePastLocked(const std::string& parent_hex) const {
  std::vector<uint32_t> times;
  std::string cur = parent_hex;
  while (times.size() < MEDIAN_TIME_BLOCKS) {
    if (auto a = height_by_hash_.find(cur); a != height_by_hash_.end()) {
      // Testing h-- > 0 starts at the active height itself and stops after height 0 without
      // wrapping the unsigned counter.
      for (uint64_t h = a->second + 1; h-- > 0 && times.size() < MEDIAN_TIME_BLOCKS;) {
        times.push_back(active_chain_[h].header.time);
      }
      break;
    }
    auto e = index_.find(cur);
    if (e == index_.end()) break;
    times.push_back(e->second.time);
    if (e->second.height == 0) break;
    cur = HashToHex(e->second.prev_hash);
  }
  return times.empty() ? 0 : MedianOfTimes(std::move(times));
}

uint32_t Blockchain::NextBitsForTip(const std::string& tip_hex) const { return RequiredBitsLocked(tip_hex); }

uint32_t Blockchain::ComputeNextBits() const {
  std::shared_lock lock(mutex_);
  if (active_chain_.empty()) return EMPTY_CHAIN_BITS;
  // Regression test never retargets, so a template built on this always
  // carries acceptable bits.
  if (rules_.fixed_bits) return *rules_.fixed_bits;
  // The tip's hash is used as the parent, so these are the bits the next block on the active chain
  // must carry.
  return NextBitsForTip(HashToHex(active_chain_.back().header.GetHash()));
}

// Unlike RequiredBitsLocked, an unknown parent gives nullopt here instead of EMPTY_CHAIN_BITS.
std::optional<uint32_t> Blockchain::RequiredBitsAfter(const Bytes32& parent_hash) const {
  std::shared_lock lock(mutex_);
  const std::string hex = HashToHex(parent_hash);
  if (!index_.count(hex)) return std::nullopt;
  return RequiredBitsLocked(hex);
}

std::optional<uint32_t> Blockchain::MedianTimePastAfter(const Bytes32& parent_hash) const {
  std::shared_lock lock(mutex_);
  const std::string hex = HashToHex(parent_hash);
  if (!index_.count(hex)) return std::nullopt;
  return MedianTimePastLocked(hex);
}

// Takes no lock of its own and reads only the active chain's last MEDIAN_TIME_BLOCKS times; a side
// branch's median comes from MedianTimePastLocked.
uint32_t Blockchain::MedianTimePast() const {
  std::vector<uint32_t> times;
  const size_t n = active_chain_.size();
  for (size_t i = n > MEDIAN_TIME_BLOCKS ? n - MEDIAN_TIME_BLOCKS : 0; i < n; ++i) {
    times.push_back(active_chain_[i].header.time);
  }
  return times.empty() ? 0 : MedianOfTimes(std::move(times));
}

// Reads nothing but the block, so ReadBlockFacts can run it before the chain's lock is taken. The
// proof hash is MurnHash over the header's byte form, not the value of GetHash.
bool Blockchain::VerifyBlockPoW(const Block& block) {
  const auto header = block.header.Serialize();
  const auto digest = mining::MurnHash(header.data(), header.size());
  Bytes32 hash;
  std::copy(digest.begin(), digest.end(), hash.begin());
  return HashMeetsBits(hash, block.header.bits);
}

}  // namespace murn
