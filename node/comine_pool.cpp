// Pending co-mining shares, their verification against a found block, the
// tallies and the pool payout.
#include "node/comine_pool.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/address.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "core/sighash.h"

namespace murn {
namespace {

using Pending = CominePool::PendingSolution;

// Appends `entry` unless the list is full, the (height, nonce) is already
// pending or its peer already holds its share of the list.
void AddPendingLocked(std::vector<Pending>& pending, Pending entry) {
  // The overall bound is checked before any scan, so a full list rejects at once; a duplicate is
  // judged by (height, nonce) alone, whatever its script or peer.
  if (pending.size() >= MAX_PENDING_SOLUTIONS) return;
  size_t from_peer = 0;
  for (const Pending& p : pending) {
    if (p.height == entry.height && p.nonce == entry.nonce) return;
    if (p.peer_id == entry.peer_id) ++from_peer;
  }
  // The scan finishes before this check, so a duplicate returns first; with MAX_PENDING_PER_PEER
  // at 16, a peer's seventeenth pending entry is dropped.
  if (from_peer >= MAX_PENDING_PER_PEER) return;
  pending.push_back(std::move(entry));
}

// One more for `script`'s tally; a new tally only while fewer than `limit`
// exist. Counts stop at the largest u32.
void AddTally(ComineTallies& tallies, const Bytes& script, size_t limit) {
  // Tallies are keyed by the script's hex, so the same bytes always reach the same tally.
  std::string hex = BytesToHex(script);
  auto it = tallies.find(hex);
  if (it == tallies.end()) {
    if (tallies.size() >= limit) return;
    it = tallies.emplace(hex, CominePool::ComineTally{hex, script, 0}).first;
  }
  it->second.script = script;
  // Saturates instead of wrapping to zero.
  if (it->second.count < UINT32_MAX) ++it->second.count;
}

// The stage's shares and own block added to `tallies`. The own tally always
// keeps a place, so shares leave one free for it.
void AddStage(ComineTallies& tallies, const CominePool::PoolStage& stage) {
  const bool own = !stage.own_script.empty();
  const bool own_known = own && tallies.count(BytesToHex(stage.own_script)) > 0;
  // With 1,023 tallies and an own script not yet among them, shares may only add to existing
  // tallies, and the own script takes the 1,024th place; once it is known, shares may fill every
  // place.
  const size_t share_limit = (own && !own_known) ? MAX_COMINE_TALLIES - 1 : MAX_COMINE_TALLIES;
  for (const Bytes& s : stage.shares) AddTally(tallies, s, share_limit);
  if (own) AddTally(tallies, stage.own_script, MAX_COMINE_TALLIES);
}

}  // namespace

bool ShareMeetsBits(const Bytes32& hash, uint32_t bits) {
  // The top byte is the exponent and the low 23 bits the mantissa; the 0x800000 bit is masked
  // away.
  const uint32_t e = bits >> 24;
  const uint32_t m = bits & 0x7FFFFF;
  if (e == 0 || e > 32 || m == 0) return false;
  Bytes32 target{};
  // For exponent 3 the mantissa fills bytes 29..31, for 32 bytes 0..2; an exponent of 1 or 2
  // leaves the target zero.
  if (e >= 3) {
    target[32 - e] = static_cast<uint8_t>((m >> 16) & 0x7F);
    target[33 - e] = static_cast<uint8_t>((m >> 8) & 0xFF);
    target[34 - e] = static_cast<uint8_t>(m & 0xFF);
  }
  // Four times the target: one bit shifted out of the top passes any hash.
  if (target[0] & 0xC0) return true;
  Bytes32 share{};
  // Shifts the 256-bit target left by two bits, byte by byte, carrying the next byte's top two
  // bits into the low ones.
  for (size_t i = 0; i < 32; ++i) {
    const uint8_t next = i + 1 < 32 ? target[i + 1] : 0;
    share[i] = static_cast<uint8_t>((target[i] << 2) | (next >> 6));
  }
  // The bytes are big-endian, so memcmp compares them as unsigned numbers; a hash equal to the
  // limit still counts.
  return std::memcmp(hash.data(), share.data(), 32) <= 0;
}

std::vector<TxOutput> PoolPayoutOutputs(uint64_t total, const ComineTallies& tallies) {
  std::vector<const CominePool::ComineTally*> paid;
  for (const auto& [hex, t] : tallies) {
    if (!t.script.empty() && t.count > 0) paid.push_back(&t);
  }
  // Sorting makes the payout independent of the unordered map's iteration order.
  std::sort(paid.begin(), paid.end(), [](const auto* a, const auto* b) {
    if (a->count != b->count) return a->count > b->count;
    return a->script_hex < b->script_hex;
  });
  // Cut before the counts are summed, so tallies left out do not lower the others' shares.
  if (paid.size() > MAX_PAYOUT_OUTPUTS) paid.resize(MAX_PAYOUT_OUTPUTS);
  uint64_t counts = 0;
  for (const auto* t : paid) counts += t->count;
  std::vector<TxOutput> out;
  if (counts == 0 || total == 0) return out;
  uint64_t shared = 0;
  for (const auto* t : paid) {
    // The 128-bit product keeps total × count from overflowing. Example: total 10, counts 2 and 1
    // give 6 and 3, shared 9.
    const auto share = static_cast<uint64_t>(static_cast<unsigned __int128>(total) * t->count / counts);
    if (share == 0) continue;
    out.push_back(TxOutput{share, t->script});
    shared += share;
  }
  // The floors leave total − shared at or above zero; in the example the first output becomes 7.
  // It goes to the first output kept, the largest count with a non-zero share.
  if (!out.empty()) out[0].value += total - shared;
  return out;
}

std::optional<Transaction> BuildPoolPayout(const RealKeyPair& pool_key, const Bytes& pool_script,
                                           std::vector<UTXO> coins, const ComineTallies& tallies) {
  // Largest coins first, ties broken by txid then vout, so the same coins always give the same
  // inputs.
  std::sort(coins.begin(), coins.end(), [](const UTXO& a, const UTXO& b) {
    if (a.value != b.value) return a.value > b.value;
    if (a.txid != b.txid) return a.txid < b.txid;
    return a.vout < b.vout;
  });
  if (coins.size() > MAX_PAYOUT_INPUTS) coins.resize(MAX_PAYOUT_INPUTS);
  uint64_t total = 0;
  for (const UTXO& c : coins) total += c.value;  // each value is within the supply cap
  std::vector<TxOutput> outputs = PoolPayoutOutputs(total, tallies);
  if (outputs.empty()) return std::nullopt;

  Transaction tx;
  tx.version = 1;
  tx.locktime = 0;
  for (const UTXO& c : coins) tx.inputs.push_back(TxInput{c.txid, c.vout, {}, 0xFFFFFFFF});
  tx.outputs = std::move(outputs);
  // Signing starts only once every input and output is in place, as each call is given the whole
  // transaction.
  for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
    tx.inputs[i].script_sig = BuildScriptSig(pool_key.privkey, pool_key.pubkey, tx, i, pool_script);
  }
  // The script_sigs changed the transaction after any earlier id was taken.
  tx.InvalidateTxID();
  return tx;
}

void CominePool::AddSolution(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes& script,
                             const std::string& peer_id) {
  if (!IsP2PKHScript(script)) return;
  const auto now = clock_();
  std::lock_guard lock(pending_mutex_);
  // Only a solution prunes, and only entries strictly older than 30 s; shares rely on
  // VerifyShares' age check.
  std::erase_if(pending_, [&](const PendingSolution& p) { return now - p.received > PENDING_PRUNE_AGE; });
  AddPendingLocked(pending_, PendingSolution{height, prev_hash, nonce, Bytes32{}, script, now, peer_id});
}

void CominePool::AddShare(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes32& claimed_hash,
                          const Bytes& script, const std::string& peer_id) {
  if (!IsP2PKHScript(script)) return;
  const auto now = clock_();
  std::lock_guard lock(pending_mutex_);
  AddPendingLocked(pending_, PendingSolution{height, prev_hash, nonce, claimed_hash, script, now, peer_id});
}

std::vector<Bytes> CominePool::VerifyShares(const Block& found) {
  std::vector<PendingSolution> mine;
  {
    const auto now = clock_();
    std::lock_guard lock(pending_mutex_);
    std::vector<PendingSolution> keep;
    for (auto& p : pending_) {
      // Entries for the found height leave the list whether or not they verify; other heights stay
      // for a later block.
      if (now - p.received >= SHARE_MAX_AGE) continue;
      (p.height == found.height ? mine : keep).push_back(std::move(p));
    }
    pending_ = std::move(keep);
  }
  // Hashing happens with no lock held.
  std::vector<Bytes> counted;
  // The header is serialized once; only the nonce at offset 76 is rewritten for each candidate.
  uint8_t header[BLOCK_HEADER_SIZE];
  found.header.SerializeTo(header);
  for (const PendingSolution& p : mine) {
    // The block's own nonce is the block, not a near miss.
    if (p.nonce == found.header.nonce) continue;
    WriteU32LE(header + 76, p.nonce);
    const mining::MurnDigest d = mining::MurnHash(header, sizeof header);
    Bytes32 hash;
    std::copy(d.begin(), d.end(), hash.begin());
    if (hash != p.claimed_hash || !ShareMeetsBits(hash, found.header.bits)) continue;
    counted.push_back(p.script);
  }
  return counted;
}

void CominePool::RecordComineTally(const Bytes& script) {
  std::lock_guard lock(mutex_);
  AddTally(tallies_, script, MAX_COMINE_TALLIES);
}

void CominePool::ApplyPoolStage(const PoolStage& stage) {
  std::lock_guard lock(mutex_);
  if (stage.reset) {
    pool_units_ = 0;
    tallies_.clear();
    window_start_ = 0;
    return;
  }
  // A window start of 0 means no window is open: the first stage after a reset opens it.
  if (window_start_ == 0) window_start_ = stage.height;
  AddStage(tallies_, stage);
  // Saturating add: the units stop at the largest u64.
  pool_units_ = stage.pool_units > UINT64_MAX - pool_units_ ? UINT64_MAX : pool_units_ + stage.pool_units;
}

ComineTallies CominePool::TalliesWith(const PoolStage& stage) const {
  ComineTallies copy;
  {
    std::lock_guard lock(mutex_);
    copy = tallies_;
  }
  // The stage is applied to a copy outside the lock, so the stored tallies do not change.
  AddStage(copy, stage);
  return copy;
}

}  // namespace murn
