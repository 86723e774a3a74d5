// Admission to the pool. Every refusal that costs no signature check comes
// first: the pool's lock and the chain's read lock are held only for the
// look-ups of the inputs, the pool's room and its floor. The signatures
// are then checked with neither held, and the conflicts are looked at
// again before the insert.
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "chain/mempool_memory.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/sighash.h"

namespace murn {
namespace {

int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Relay policy on a P2PKH unlocking script <n> <DER ‖ type> 21 <key>:
// nothing after the key, hash type 0x01 and a low S. Blocks take the other
// forms; the pool does not, so a third party cannot re-shape a pending
// transaction's id.
bool IsStandardP2PKHScriptSig(const Bytes& s) {
  if (s.size() < 2) return false;
  const size_t n = s[0];
  if (n < 2 || s.size() != n + 35 || s[n + 1] != 0x21) return false;
  if (s[n] != 0x01) return false;
  return IsLowS(Bytes(s.begin() + 1, s.begin() + static_cast<std::ptrdiff_t>(n)));
}

// Counts and unlocking scripts within their one-byte lengths: without that
// the transaction has no byte form and so no id.
bool HasByteForm(const Transaction& tx) {
  if (tx.inputs.size() > MAX_TX_INPUTS || tx.outputs.size() > MAX_TX_OUTPUTS) return false;
  for (const auto& in : tx.inputs) {
    if (in.script_sig.size() > MAX_SCRIPT_SIG_SIZE) return false;
  }
  return true;
}

// The UTXOKey of each input, in order.
std::vector<std::string> InputKeys(const Transaction& tx) {
  std::vector<std::string> keys;
  keys.reserve(tx.inputs.size());
  for (const auto& in : tx.inputs) keys.push_back(UTXOKey(in.prev_txid, in.prev_index));
  return keys;
}

}  // namespace

int64_t Mempool::Now() const { return clock_ ? clock_() : SystemSeconds(); }

Mempool::Admission Mempool::Refuse(const std::string& id, AddResult result, bool bad_script) {
  // Only verdicts on the transaction itself are remembered: room, fees and
  // conflicts change with the pool.
  if (result == Invalid) refused_.Insert(id);
  return Admission{result, bad_script, false};
}

std::optional<Mempool::Admission> Mempool::CheckAlone(const Transaction& tx, const std::string& id, uint64_t size) {
  if (!tx.IsValid()) return Refuse(id, Invalid);
  // A signature cannot commit to a longer output script, so no honest
  // wallet makes one.
  if (!OutputScriptsFitSighash(tx)) return Refuse(id, Invalid, true);
  // Carriers come from the node's own queue, never through the pool; any
  // other coinbase shape is refused by verification.
  if (tx.IsCoinbase()) return Refuse(id, Invalid);
  if (size > MEMPOOL_MAX_TX_BYTES) return Refuse(id, Invalid);
  if (TransactionRuleFault(tx) != RejectReason::None) return Refuse(id, Invalid);
  return std::nullopt;
}

std::optional<Mempool::Admission> Mempool::CheckInputs(const Transaction& tx, const std::string& id, uint64_t size,
                                                      uint64_t memory, const std::vector<std::string>& keys,
                                                      const Blockchain& chain, std::vector<Bytes>& spent_scripts,
                                                      uint64_t& fee) {
  if (entries_.count(id)) return Admission{Duplicate};
  spent_scripts.clear();
  spent_scripts.reserve(tx.inputs.size());
  uint64_t in_sum = 0;
  {
    // The chain's lock is taken inside the pool's, so admitting threads do
    // not also meet on the chain's.
    std::shared_lock chain_lock(chain.mutex_);
    for (size_t i = 0; i < tx.inputs.size(); ++i) {
      if (!tx.inputs[i].IsNullPrevout() && spent_.count(keys[i])) return Admission{DoubleSpend};
      auto it = chain.utxos_.find(keys[i]);
      if (it == chain.utxos_.end()) return Refuse(id, Invalid);
      // Only P2PKH outputs can be spent: no other script has a check
      // that would prove ownership.
      if (!IsP2PKHScript(it->second.script_pubkey)) return Refuse(id, Invalid);
      in_sum += it->second.value;  // distinct unspent outputs: within the supply
      spent_scripts.push_back(it->second.script_pubkey);
    }
  }
  const uint64_t out_sum = tx.TotalOutput();
  if (in_sum < out_sum) return Refuse(id, Invalid);
  fee = in_sum - out_sum;
  // Not remembered as refused, so that a repeat is told the same.
  if (fee > MAX_BLOCK_FEE_UNITS) return Admission{Invalid, false, false, true};
  if (fee == 0 || fee * 1000 < size) return Admission{FeeTooLow};
  const uint64_t rate = fee * 1000 / size;
  if (rate < fee_floor_.Current(Now())) return Admission{FeeTooLow};
  // Evictions wait for the insert, so a refusal below leaves the pool whole.
  if (!MakeRoom(size, memory, rate, false)) return Admission{Full};
  return std::nullopt;
}

std::optional<Mempool::Admission> Mempool::CheckScripts(const Transaction& tx, const std::string& id,
                                                       const std::vector<Bytes>& spent_scripts) {
  for (size_t i = 0; i < tx.inputs.size(); ++i) {
    if (!P2PKHScriptSigWellFormed(tx.inputs[i].script_sig, spent_scripts[i])) return Refuse(id, Invalid, true);
    if (!IsStandardP2PKHScriptSig(tx.inputs[i].script_sig)) return Refuse(id, Invalid);
  }
  for (uint32_t i = 0; i < tx.inputs.size(); ++i) {
    ++signature_checks_;
    if (!VerifyP2PKHInput(tx, i, spent_scripts[i])) return Refuse(id, Invalid, true);
  }
  return std::nullopt;
}

Mempool::Admission Mempool::Admit(const Transaction& tx, uint32_t height, const Blockchain& chain) {
  if (!HasByteForm(tx)) return Admission{Invalid};
  const std::string id = HashToHex(tx.GetTxID());
  if (refused_.Contains(id)) return Admission{Invalid, false, true};
  const uint64_t size = tx.Serialize().size();

  // What needs neither the pool nor the chain is settled before either lock,
  // so that admitting threads hold the pool's lock only for the look-ups.
  if (auto refused = CheckAlone(tx, id, size)) return *refused;
  const uint64_t memory = PooledEntryMemory(tx);
  std::vector<std::string> keys = InputKeys(tx);

  std::vector<Bytes> spent_scripts;
  uint64_t fee = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto refused = CheckInputs(tx, id, size, memory, keys, chain, spent_scripts, fee)) return *refused;
  }

  // The unlocking scripts' shapes and policy, then the signatures: none of
  // it reads the pool.
  if (auto refused = CheckScripts(tx, id, spent_scripts)) return *refused;
  MempoolEntry entry = NewEntry(tx, fee, size, height, memory);

  std::lock_guard lock(mutex_);
  if (entries_.count(id)) return Admission{Duplicate};
  {
    std::shared_lock chain_lock(chain.mutex_);
    for (const auto& key : keys) {
      if (spent_.count(key)) return Admission{DoubleSpend};
      // A block spent it while the signatures were checked.
      if (!chain.utxos_.count(key)) return Admission{Invalid};
    }
  }
  if (entry.fee_rate < fee_floor_.Current(Now())) return Admission{FeeTooLow};
  if (!MakeRoom(size, memory, entry.fee_rate, true)) return Admission{Full};
  InsertEntry(id, std::move(entry), std::move(keys));
  return Admission{Accepted};
}

Mempool::AddResult Mempool::Replace(const std::vector<std::string>& old_ids, const Transaction& tx, uint32_t height,
                                    const Blockchain& chain) {
  if (!HasByteForm(tx)) return Invalid;
  const std::string id = HashToHex(tx.GetTxID());
  if (refused_.Contains(id)) return Invalid;
  const uint64_t size = tx.Serialize().size();
  if (auto refused = CheckAlone(tx, id, size)) return refused->result;
  const uint64_t memory = PooledEntryMemory(tx);
  std::vector<std::string> keys = InputKeys(tx);

  // One hold of the lock throughout, signatures included: no other
  // admission can take the outputs the old entries free.
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, MempoolEntry>> taken;
  for (const std::string& old : old_ids) {
    auto it = entries_.find(old);
    if (it == entries_.end()) continue;
    taken.emplace_back(old, it->second);
    RemoveInternal(old);
  }
  const AddResult verdict = [&] {
    std::vector<Bytes> spent_scripts;
    uint64_t fee = 0;
    if (auto refused = CheckInputs(tx, id, size, memory, keys, chain, spent_scripts, fee)) return refused->result;
    if (auto refused = CheckScripts(tx, id, spent_scripts)) return refused->result;
    MempoolEntry entry = NewEntry(tx, fee, size, height, memory);
    if (!MakeRoom(size, memory, entry.fee_rate, true)) return Full;
    InsertEntry(id, std::move(entry), std::move(keys));
    return Accepted;
  }();
  if (verdict != Accepted) {
    for (auto& [old, entry] : taken) {
      std::vector<std::string> old_keys = InputKeys(entry.tx);
      InsertEntry(old, std::move(entry), std::move(old_keys));
    }
  }
  return verdict;
}

Mempool::AddResult Mempool::InsertUnchecked(const Transaction& tx, uint64_t fee, uint32_t height) {
  const std::string id = HashToHex(tx.GetTxID());
  const uint64_t size = tx.Serialize().size();
  MempoolEntry entry = NewEntry(tx, fee, size, height, PooledEntryMemory(tx));
  std::vector<std::string> keys = InputKeys(tx);
  std::lock_guard lock(mutex_);
  if (entries_.count(id)) return Duplicate;
  if (!MakeRoom(size, entry.memory, entry.fee_rate, true)) return Full;
  InsertEntry(id, std::move(entry), std::move(keys));
  return Accepted;
}

bool Mempool::MakeRoom(uint64_t size, uint64_t memory, uint64_t rate, bool evict) {
  auto fits = [&](size_t count, uint64_t bytes, uint64_t mem) {
    return count < MEMPOOL_MAX_ENTRIES && bytes + size <= MEMPOOL_MAX_BYTES && mem + memory <= MEMPOOL_MAX_BYTES;
  };
  if (fits(entries_.size(), total_bytes_, total_memory_)) return true;
  // An eviction must beat both the evicted rate and the floor it raised.
  const int64_t now = Now();
  const uint64_t floor = fee_floor_.Current(now);
  size_t count = entries_.size();
  uint64_t bytes = total_bytes_, mem = total_memory_;
  auto it = by_fee_rate_.begin();
  std::vector<std::string> victims;
  while (!fits(count, bytes, mem)) {
    if (it == by_fee_rate_.end() || rate <= std::max(it->first, floor)) return false;
    const MempoolEntry& e = entries_.at(it->second);
    victims.push_back(it->second);
    --count;
    bytes -= e.size;
    mem -= e.memory;
    ++it;
  }
  if (!evict) return true;
  uint64_t highest = 0;
  for (const auto& v : victims) {
    highest = std::max(highest, entries_.at(v).fee_rate);
    RemoveInternal(v);
  }
  fee_floor_.Raise(highest + INCREMENTAL_RELAY_FEE_RATE, now);
  return true;
}

MempoolEntry Mempool::NewEntry(const Transaction& tx, uint64_t fee, uint64_t size, uint32_t height,
                               uint64_t memory) const {
  MempoolEntry e;
  e.tx = tx;
  e.fee = fee;
  e.fee_rate = fee * 1000 / size;
  e.time = Now();
  e.size = size;
  e.height = height;
  e.memory = memory;
  return e;
}

void Mempool::InsertEntry(const std::string& id, MempoolEntry e, std::vector<std::string> keys) {
  // upper_bound of an equal key: the new node goes after its equals.
  e.rate_pos = by_fee_rate_.insert(by_fee_rate_.upper_bound(e.fee_rate), {e.fee_rate, id});
  for (size_t i = 0; i < keys.size(); ++i) {
    if (!e.tx.inputs[i].IsNullPrevout()) spent_.insert(std::move(keys[i]));
  }
  total_bytes_ += e.size;
  total_memory_ += e.memory;
  entries_.emplace(id, std::move(e));
}

}  // namespace murn
