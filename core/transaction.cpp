/*
 * Turns transactions into bytes and back in a compact form: little-endian fields, one-byte input
 * and output counts and unlocking-script lengths, and a locking-script length of one, three or
 * five bytes. GetTxID hashes the output of Serialize once and keeps the result in a cache guarded
 * by two atomic flags. Copies and moves carry that cache only when the source had published it,
 * and Deserialize clears it before overwriting any field. IsValid applies checks that need no
 * chain state, CreateProportionalCoinbase builds a payout with one null input, and UTXOKey names
 * an outpoint as text.
 */
#include "core/transaction.h"

#include <algorithm>
#include <stdexcept>

#include "core/constants.h"
#include "core/hash.h"
#include "core/hex.h"

namespace murn {

namespace {

// Lengths below 0xFD take one byte, lengths up to 0xFFFF take a 0xFD marker and two bytes, and
// longer ones take 0xFE and four bytes. For 300 the bytes are FD 2C 01, and for 252 just FC.
// Serialize rejects scripts above 0xFFFFFFFF bytes, so the last cast cannot truncate.
void AppendOutputScriptLength(Bytes& out, size_t len) {
  if (len < 0xFD) {
    out.push_back(static_cast<uint8_t>(len));
  } else if (len <= 0xFFFF) {
    out.push_back(0xFD);
    AppendU16LE(out, static_cast<uint16_t>(len));
  } else {
    out.push_back(0xFE);
    AppendU32LE(out, static_cast<uint32_t>(len));
  }
}

// Mirrors AppendOutputScriptLength. A leading 0xFF, or too few bytes after a marker, fails the
// read, and Deserialize then answers 0.
bool ReadOutputScriptLength(ByteReader& r, uint32_t& len) {
  uint8_t first = 0;
  if (!r.ReadU8(first)) return false;
  if (first < 0xFD) {
    len = first;
    return true;
  }
  if (first == 0xFD) {
    uint16_t v = 0;
    if (!r.ReadU16LE(v)) return false;
    len = v;
    return true;
  }
  if (first == 0xFE) return r.ReadU32LE(len);
  return false;  // 0xFF: no 8-byte lengths in this format
}

}  // namespace

bool TxInput::IsNullPrevout() const {
  return prev_index == NULL_PREV_INDEX &&
         std::all_of(prev_txid.begin(), prev_txid.end(), [](uint8_t b) { return b == 0; });
}

Transaction::Transaction(const Transaction& other)
    : version(other.version), inputs(other.inputs), outputs(other.outputs), locktime(other.locktime) {
  CopyCacheFrom(other);
}

Transaction::Transaction(Transaction&& other) noexcept
    : version(other.version),
      inputs(std::move(other.inputs)),
      outputs(std::move(other.outputs)),
      locktime(other.locktime) {
  CopyCacheFrom(other);
}

Transaction& Transaction::operator=(const Transaction& other) {
  if (this != &other) {
    version = other.version;
    inputs = other.inputs;
    outputs = other.outputs;
    locktime = other.locktime;
    CopyCacheFrom(other);
  }
  return *this;
}

Transaction& Transaction::operator=(Transaction&& other) noexcept {
  if (this != &other) {
    version = other.version;
    inputs = std::move(other.inputs);
    outputs = std::move(other.outputs);
    locktime = other.locktime;
    CopyCacheFrom(other);
  }
  return *this;
}

// Raising the writer flag together with the ready flag keeps GetTxID on the copy from claiming the
// writer role and writing cached_txid again. The id is stored before the release store, so a
// thread that sees the ready flag with acquire also sees the whole id.
void Transaction::CopyCacheFrom(const Transaction& other) {
  if (other.txid_cached.load(std::memory_order_acquire)) {
    cached_txid = other.cached_txid;
    txid_writer_.store(true, std::memory_order_relaxed);
    txid_cached.store(true, std::memory_order_release);
  } else {
    txid_cached.store(false, std::memory_order_relaxed);
    txid_writer_.store(false, std::memory_order_relaxed);
  }
}

// The reserved size is an upper bound: 10 bytes for version, both counts and locktime; 41 per
// input (32 txid, 4 index, 1 length, 4 sequence) plus its script; 13 per output (8 value, at most
// 5 length bytes) plus its script. Every limit is checked before the first byte is written.
Bytes Transaction::Serialize() const {
  if (inputs.size() > MAX_TX_INPUTS) throw std::length_error("Too many inputs (max 255)");
  if (outputs.size() > MAX_TX_OUTPUTS) throw std::length_error("Too many outputs (max 255)");
  size_t size = 10;
  for (const auto& in : inputs) {
    if (in.script_sig.size() > MAX_SCRIPT_SIG_SIZE)
      throw std::length_error("Unlocking script too long (max 255 bytes)");
    size += 41 + in.script_sig.size();
  }
  for (const auto& out : outputs) {
    if (out.script_pubkey.size() > 0xFFFFFFFFu) throw std::length_error("Locking script too long");
    size += 13 + out.script_pubkey.size();
  }

  Bytes b;
  b.reserve(size);
  AppendU32LE(b, static_cast<uint32_t>(version));
  AppendU8(b, static_cast<uint8_t>(inputs.size()));
  for (const auto& in : inputs) {
    AppendBytes(b, in.prev_txid);
    AppendU32LE(b, in.prev_index);
    AppendU8(b, static_cast<uint8_t>(in.script_sig.size()));
    AppendBytes(b, in.script_sig);
    AppendU32LE(b, in.sequence);
  }
  AppendU8(b, static_cast<uint8_t>(outputs.size()));
  for (const auto& out : outputs) {
    AppendU64LE(b, out.value);
    AppendOutputScriptLength(b, out.script_pubkey.size());
    AppendBytes(b, out.script_pubkey);
  }
  AppendU32LE(b, locktime);
  return b;
}

// Each failed read returns 0 at once, and a whole transaction takes at least 10 bytes, so 0 never
// means success. InvalidateTxID runs first, so a target that is refilled, fully or partly, cannot
// answer a stale id.
size_t Transaction::Deserialize(const uint8_t* data, size_t size, size_t offset, Transaction& tx) {
  tx.InvalidateTxID();
  if (offset > size) return 0;
  ByteReader r(data, size, offset);

  uint32_t version = 0;
  if (!r.ReadU32LE(version)) return 0;
  tx.version = static_cast<int32_t>(version);

  uint8_t n_in = 0;
  if (!r.ReadU8(n_in)) return 0;
  tx.inputs.clear();
  tx.inputs.reserve(n_in);
  for (unsigned i = 0; i < n_in; ++i) {
    TxInput in;
    uint8_t len = 0;
    if (!r.ReadArray(in.prev_txid) || !r.ReadU32LE(in.prev_index) || !r.ReadU8(len) ||
        !r.ReadBytes(in.script_sig, len) || !r.ReadU32LE(in.sequence))
      return 0;
    tx.inputs.push_back(std::move(in));
  }

  uint8_t n_out = 0;
  if (!r.ReadU8(n_out)) return 0;
  tx.outputs.clear();
  tx.outputs.reserve(n_out);
  for (unsigned i = 0; i < n_out; ++i) {
    TxOutput out;
    uint32_t len = 0;
    // ReadBytes checks the claimed length against what is left before it
    // sizes the script.
    if (!r.ReadU64LE(out.value) || !ReadOutputScriptLength(r, len) || !r.ReadBytes(out.script_pubkey, len))
      return 0;
    tx.outputs.push_back(std::move(out));
  }

  if (!r.ReadU32LE(tx.locktime)) return 0;
  // Bytes consumed from offset; a caller reading transactions back to back adds this to offset to
  // reach the next one.
  return r.Position() - offset;
}

Bytes32 Transaction::GetTxID() const {
  // The acquire load pairs with the release store below or the one in CopyCacheFrom, so a true
  // flag means cached_txid is complete.
  if (txid_cached.load(std::memory_order_acquire)) return cached_txid;
  Bytes32 id = Hash256d(Serialize());
  // Only the thread that claims the writer flag stores the id; the others
  // return their own equal result without touching the cache.
  bool expected = false;
  if (txid_writer_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    cached_txid = id;
    txid_cached.store(true, std::memory_order_release);
  }
  return id;
}

// Clearing both flags lets the next GetTxID hash the current fields and claim the writer role
// again.
void Transaction::InvalidateTxID() {
  txid_cached.store(false, std::memory_order_relaxed);
  txid_writer_.store(false, std::memory_order_relaxed);
}

bool Transaction::IsCoinbase() const { return inputs.size() == 1 && inputs[0].IsNullPrevout(); }

uint64_t Transaction::TotalOutput() const {
  uint64_t sum = 0;
  for (const auto& out : outputs) {
    if (out.value > MAX_SUPPLY_UNITS) return MAX_SUPPLY_UNITS + 1;
    sum += out.value;  // both terms are at most MAX_SUPPLY_UNITS: no wrap
    if (sum > MAX_SUPPLY_UNITS) return MAX_SUPPLY_UNITS + 1;
  }
  return sum;
}

bool Transaction::IsValid() const {
  if (inputs.empty() || outputs.empty()) return false;
  if (TotalOutput() > MAX_SUPPLY_UNITS) return false;
  for (const auto& out : outputs) {
    // A zero-value output is allowed only with an empty script or with a script whose first byte
    // is 0x6a.
    if (out.value == 0 && !out.script_pubkey.empty() && out.script_pubkey[0] != 0x6a) return false;
    if (out.script_pubkey.size() > MAX_OUTPUT_SCRIPT_SIZE) return false;
  }
  // Duplicates are found by sorting the outpoints and looking for equal neighbours. Null prevouts
  // are left out, so two null inputs do not count as a double spend; two inputs that both spend
  // (A, 0) do.
  std::vector<std::pair<Bytes32, uint32_t>> spent;
  spent.reserve(inputs.size());
  for (const auto& in : inputs)
    if (!in.IsNullPrevout()) spent.emplace_back(in.prev_txid, in.prev_index);
  std::sort(spent.begin(), spent.end());
  return std::adjacent_find(spent.begin(), spent.end()) == spent.end();
}

// Paying pairs are counted before anything is built, so the 255 limit throws before any
// transaction exists. For example, (s1, 5), (s2, 0), (empty, 7) gives one output paying 5 to s1.
// The input keeps its default prev_txid, which together with NULL_PREV_INDEX makes IsCoinbase
// true.
Transaction Transaction::CreateProportionalCoinbase(const std::vector<std::pair<Bytes, uint64_t>>& outputs,
                                                    const std::string& text) {
  if (text.size() > MAX_SCRIPT_SIG_SIZE) throw std::length_error("Unlocking script too long (max 255 bytes)");
  size_t paying = 0;
  for (const auto& [script, amount] : outputs)
    if (amount != 0 && !script.empty()) ++paying;
  if (paying > MAX_TX_OUTPUTS) throw std::length_error("Too many outputs (max 255)");

  Transaction tx;
  TxInput in;
  in.prev_index = NULL_PREV_INDEX;
  in.script_sig.assign(text.begin(), text.end());
  in.sequence = 0xFFFFFFFF;
  tx.inputs.push_back(std::move(in));
  tx.outputs.reserve(paying);
  for (const auto& [script, amount] : outputs)
    if (amount != 0 && !script.empty()) tx.outputs.push_back(TxOutput{amount, script});
  return tx;
}

bool Transaction::operator==(const Transaction& other) const {
  return version == other.version && inputs == other.inputs && outputs == other.outputs &&
         locktime == other.locktime;
}

std::string UTXOKey(const Bytes32& txid, uint32_t index) {
  // Built in one block of its exact size: a concatenation would keep the
  // doubled capacity of its growth in every pooled and unspent key.
  const std::string hex = HashToHex(txid);
  const std::string number = std::to_string(index);
  std::string key;
  key.reserve(hex.size() + 1 + number.size());
  key.append(hex).append(1, ':').append(number);
  return key;
}

}  // namespace murn
