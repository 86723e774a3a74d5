/*
 * Keeps the validators registered through OP_RETURN operations and the endorsements they sign for
 * block heights. While operations are active, ProcessBlock scans outputs for the validator prefix
 * and dispatches REGISTER, DEREGISTER and ENDORSE. Operations are active when forced or when the
 * network stake reaches VALIDATOR_ACTIVATION_STAKE. Each operation needs an input of its carrier
 * signed by the right key, except an endorsement whose signature recovers to an active key.
 * `validators_` is keyed by lowercase pubkey hex, and `active_by_hash_` maps a key's hash160 to
 * that text, so an input's hash finds its validator directly. MarkRewardsPaid advances a paid mark
 * that never passes `applied_height_` and prunes old endorsements.
 */
#include "ledgers/validator_registry.h"

#include <algorithm>

#include "core/address.h"
#include "core/decimal.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/recover.h"
#include "ledgers/ledger_ops.h"

namespace murn {

namespace {

constexpr size_t kPrefixLen = sizeof(VALIDATOR_OP_PREFIX) - 1;
// 66 hex digits are the 33 bytes of a compressed public key.
constexpr size_t kPubkeyHexLen = 66;
// Only a lower bound on length; Verify decides whether the signature is valid.
constexpr size_t kMinSigHexLen = 16;

// ASCII only and independent of locale, so every node accepts and lowercases the same keys.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string ToLowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Computes the same hash160 used by P2PKH scripts and by the proven-sender list, so a key can be
// matched against inputs.
Bytes20 KeyHash(const Bytes& key) { return Hash160Compute(key.data(), key.size()); }

}  // namespace

bool ValidatorRegistry::OpsActive() const {
  // `network_stake_` is atomic and read with relaxed order, so this check works with or without
  // `mutex_` held.
  return force_active_ || network_stake_.load(std::memory_order_relaxed) >= VALIDATOR_ACTIVATION_STAKE;
}

void ValidatorRegistry::ProcessBlock(const Block& block, const StakeOf& stake_of) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Transaction& tx : block.transactions) {
    LazyProvenSenders proven(tx);
    for (const TxOutput& out : tx.outputs) {
      std::string payload = ExtractOpReturnPayload(out.script_pubkey);
      if (payload.empty() || !HasOpPrefix(payload, VALIDATOR_OP_PREFIX)) continue;
      // A disabled registry costs no signature check.
      if (!OpsActive()) continue;
      ProcessOp(payload, block, proven.Get(), stake_of);
    }
  }
  // Advanced for every block, even when it held no validator operation or operations were
  // inactive. MarkRewardsPaid uses it as its ceiling.
  applied_height_ = block.height;
}

void ValidatorRegistry::ProcessOp(const std::string& payload, const Block& block, const Transaction& tx,
                                  const StakeOf& stake_of) {
  // Checks activity and prefix before ProvenSenderHashes is called, so a rejected payload costs no
  // proof.
  if (!OpsActive() || !HasOpPrefix(payload, VALIDATOR_OP_PREFIX)) return;
  ProcessOp(payload, block, ProvenSenderHashes(tx), stake_of);
}

void ValidatorRegistry::ProcessOp(const std::string& payload, const Block& block,
                                  const std::vector<Bytes20>& proven, const StakeOf& stake_of) {
  if (!OpsActive() || !HasOpPrefix(payload, VALIDATOR_OP_PREFIX)) return;
  // The fields after the prefix: f[0] is the operation name, matched case-sensitively; unknown
  // names are ignored.
  const std::vector<std::string> f = SplitOpFields(std::string_view(payload).substr(kPrefixLen));
  if (f.empty()) return;
  if (f[0] == "REGISTER")
    Register(f, block.height, proven, stake_of);
  else if (f[0] == "DEREGISTER")
    Deregister(f, proven);
  else if (f[0] == "ENDORSE")
    Endorse(f, block.height, proven);
}

void ValidatorRegistry::Register(const std::vector<std::string>& f, uint64_t height,
                                 const std::vector<Bytes20>& proven, const StakeOf& stake_of) {
  if (f.size() < 2 || f[1].size() != kPubkeyHexLen) return;
  // One spelling per key, or the same key registers (and counts) twice.
  if (!std::all_of(f[1].begin(), f[1].end(), IsHexDigit)) return;
  // The lowercase form is the map key and is stored in the record.
  const std::string key = ToLowerAscii(f[1]);
  const Bytes bytes = HexToBytes(key);
  if (bytes.size() != 33) return;
  const Bytes20 hash = KeyHash(bytes);
  // Always the main-network form, whatever network this is.
  const std::string address = ScriptToAddress(P2PKHScript(hash), false);
  if (address.empty()) return;
  // The carrier must be signed by the key being registered.
  if (std::find(proven.begin(), proven.end(), hash) == proven.end()) return;
  // A configured minimum of 0 means the default.
  const uint64_t min = min_validator_stake_ == 0 ? DEFAULT_MIN_VALIDATOR_STAKE : min_validator_stake_;
  // Rejected when no stake lookup is given. Stake is looked up for the main-network address.
  if (!stake_of || stake_of(address) < min) return;
  auto it = validators_.find(key);
  // Re-registering an active key is ignored. An inactive key is overwritten with the new height
  // and becomes active again.
  if (it != validators_.end() && it->second.active) return;
  validators_[key] = ValidatorRecord{key, address, height, true};
  active_by_hash_[hash] = key;
}

void ValidatorRegistry::Deregister(const std::vector<std::string>& f, const std::vector<Bytes20>& proven) {
  if (f.size() < 2) return;
  // The key is lowercased to match the map, but its length is not checked; a text that matches no
  // key is simply ignored.
  auto it = validators_.find(ToLowerAscii(f[1]));
  if (it == validators_.end() || !it->second.active) return;
  // Only the registered key's own address can deregister it.
  if (!AddressIsProven(proven, it->second.address)) return;
  it->second.active = false;
  const Bytes20 hash = KeyHash(HexToBytes(it->first));
  auto idx = active_by_hash_.find(hash);
  // The index entry is erased only if it still points at this key text.
  if (idx != active_by_hash_.end() && idx->second == it->first) active_by_hash_.erase(idx);
}

void ValidatorRegistry::Endorse(const std::vector<std::string>& f, uint64_t block_height,
                                const std::vector<Bytes20>& proven) {
  if (f.size() < 4) return;
  const auto h = ParseDecimal(f[1]);
  // Expected fields: height, block hash and signature. An endorsement for a height above the
  // carrying block is ignored; for example, block 500 carrying height 501 is dropped.
  if (!h || *h > block_height) return;

  const ValidatorRecord* endorser = nullptr;
  // By input: the first proven sender that is an active validator.
  for (const Bytes20& hash : proven) {
    auto idx = active_by_hash_.find(hash);
    if (idx == active_by_hash_.end()) continue;
    auto it = validators_.find(idx->second);
    if (it != validators_.end() && it->second.active) {
      endorser = &it->second;
      break;
    }
  }
  // Empty for an odd-length text. A non-hex digit decodes as 0, so only the size is checked here.
  const Bytes hash_bytes = HexToBytes(f[2]);
  // By signature: one recovery round instead of a walk over every validator.
  if (!endorser && hash_bytes.size() == 32 && f[3].size() >= kMinSigHexLen) {
    const Bytes sig = HexToBytes(f[3]);
    Bytes32 block_hash;
    std::copy(hash_bytes.begin(), hash_bytes.end(), block_hash.begin());
    if (!sig.empty()) {
      // Recovery can yield several candidate keys; the first that is an active validator is taken.
      for (const Bytes33& key : RecoverPublicKeys(BuildEndorseMessage(*h, block_hash), sig)) {
        auto it = validators_.find(BytesToHex(key.data(), key.size()));
        if (it != validators_.end() && it->second.active) {
          endorser = &it->second;
          break;
        }
      }
    }
  }
  if (!endorser) return;

  endorsements_.OpenHeight(*h);  // stays even when a later check ignores the operation
  // One endorsement per key per height; a repeat is ignored.
  if (endorsements_.Contains(*h, endorser->pubkey_hex)) return;
  // Checked again because an endorser found by input skipped the size test above.
  if (hash_bytes.size() != 32) return;
  Bytes32 block_hash;
  std::copy(hash_bytes.begin(), hash_bytes.end(), block_hash.begin());
  // Both paths verify against the endorser's registered key; recovery alone does not admit an
  // endorsement.
  if (!VerifyEndorseSignature(endorser->pubkey_hex, *h, block_hash, f[3])) return;
  endorsements_.Add(EndorsementRecord{endorser->pubkey_hex, endorser->address, f[3], *h, false});
}

// Returns what `endorsements_.Add` reports. No validator or signature check is made here.
bool ValidatorRegistry::AddEndorsement(const EndorsementRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return endorsements_.Add(record);
}

void ValidatorRegistry::ClearEndorsements() {
  std::lock_guard<std::mutex> lock(mutex_);
  endorsements_.Clear();
}

bool ValidatorRegistry::TxInputMatchesAddress(const Transaction& tx, const std::string& address) {
  // An address with no decodable key hash is never matched.
  if (!AddressKeyHash(address)) return false;
  return AddressIsProven(ProvenSenderHashes(tx), address);
}

Bytes ValidatorRegistry::HexToBytes(const std::string& hex) {
  Bytes out;
  // Odd-length text yields an empty result. A non-hex digit counts as 0, so "zz" becomes the
  // single byte 0x00.
  if (hex.size() % 2 != 0) return out;
  auto nibble = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return 0;
  };
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
  return out;
}

Bytes32 ValidatorRegistry::BuildEndorseMessage(uint64_t height, const Bytes32& block_hash) {
  Bytes msg;
  // The message is the height as 8 little-endian bytes followed by the 32-byte block hash, 40
  // bytes in all, hashed with Hash256d. Signer and verifier must build it identically.
  msg.reserve(40);
  AppendU64LE(msg, height);
  AppendBytes(msg, block_hash);
  return Hash256d(msg);
}

bool ValidatorRegistry::VerifyEndorseSignature(const std::string& pubkey_hex, uint64_t height,
                                               const Bytes32& block_hash, const std::string& sig_hex) {
  if (pubkey_hex.size() != kPubkeyHexLen || sig_hex.size() < kMinSigHexLen) return false;
  const Bytes key = HexToBytes(pubkey_hex);
  const Bytes sig = HexToBytes(sig_hex);
  // Rejected when the key or signature text fails to decode to the expected sizes, before Verify
  // is called.
  if (key.size() != 33 || sig.empty()) return false;
  Bytes33 pub;
  std::copy(key.begin(), key.end(), pub.begin());
  return Verify(pub, BuildEndorseMessage(height, block_hash), sig);
}

std::string ValidatorRegistry::BuildEndorseOp(uint64_t height, const std::string& hash_hex,
                                              const std::string& sig_hex) {
  // Produces the field order Endorse parses: height in decimal, hash hex, then signature hex.
  return std::string(VALIDATOR_OP_PREFIX) + "ENDORSE|" + std::to_string(height) + "|" + hash_hex + "|" + sig_hex;
}

void ValidatorRegistry::MarkRewardsPaid(uint64_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Never past the blocks actually seen, so a far-off height cannot erase
  // endorsements that are still being collected.
  paid_through_height_ = std::max(paid_through_height_, std::min(height, applied_height_));
  const uint64_t mark = paid_through_height_;
  endorsements_.MarkPaidThrough(mark);
  // When the mark is below ENDORSEMENT_KEEP_HEIGHTS, the unsigned subtraction would wrap, so no
  // pruning happens.
  if (endorsements_.empty() || mark < ENDORSEMENT_KEEP_HEIGHTS) return;
  endorsements_.EraseBelow(mark - ENDORSEMENT_KEEP_HEIGHTS);
}

uint64_t ValidatorRegistry::GetPaidThroughHeight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paid_through_height_;
}

// `paid_through_height_` survives a reset, so a rebuild from the chain cannot lower the paid mark.
void ValidatorRegistry::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  validators_.clear();
  endorsements_.Clear();
  active_by_hash_.clear();
  applied_height_ = 0;
}

ValidatorRegistry ValidatorRegistry::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *this;
}

// Assigning a registry to itself is skipped. The paid mark is the larger of the two, so restoring
// an older copy never moves it back: a current mark of 900 and a copy at 700 leave 900.
void ValidatorRegistry::Restore(const ValidatorRegistry& copy) {
  if (&copy == this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t mark = paid_through_height_;
  *this = copy;
  paid_through_height_ = std::max(mark, copy.paid_through_height_);
}

bool ValidatorRegistry::IsRegistered(const std::string& pubkey_hex) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The key is lowercased, so any spelling of a registered key is found.
  auto it = validators_.find(ToLowerAscii(pubkey_hex));
  return it != validators_.end() && it->second.active;
}

bool ValidatorRegistry::IsActiveKeyText(const std::string& key_text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Exact text only; an uppercase spelling of a registered key does not match.
  auto it = validators_.find(key_text);
  return it != validators_.end() && it->second.active;
}

std::vector<ValidatorRecord> ValidatorRegistry::GetValidators() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ValidatorRecord> out;
  // Returns only active validators, in the map's unspecified order.
  for (const auto& [key, rec] : validators_)
    if (rec.active) out.push_back(rec);
  return out;
}

uint64_t ValidatorRegistry::ActiveValidatorCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t n = 0;
  for (const auto& [key, rec] : validators_) n += rec.active ? 1 : 0;
  return n;
}

std::vector<EndorsementRecord> ValidatorRegistry::GetEndorsements(uint64_t height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = endorsements_.find(height);
  // A height that was opened but holds no endorsement returns an empty list, the same as an
  // unknown height.
  return it == endorsements_.end() ? std::vector<EndorsementRecord>{} : it->second;
}

uint64_t ValidatorRegistry::GetRecentlyActiveValidatorCount(uint64_t height, uint64_t window) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The lower bound is clamped at 0: with height 100 and window 144, the count starts at height 0.
  return endorsements_.CountKeysBetween(window > height ? 0 : height - window, height);
}

}  // namespace murn
