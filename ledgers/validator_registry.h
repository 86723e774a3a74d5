// Validators registered by staked addresses and their endorsements of block
// heights, read from REGISTER, DEREGISTER and ENDORSE operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/transaction.h"
#include "ledgers/copyable_guard.h"
#include "ledgers/endorsement_book.h"

namespace murn {

inline constexpr char VALIDATOR_OP_PREFIX[] = "MURN_VALIDATOR|";
inline constexpr uint64_t VALIDATOR_ACTIVATION_STAKE = 1'000'000'000;
inline constexpr uint64_t DEFAULT_MIN_VALIDATOR_STAKE = 2'000'000'000;
// Endorsements this many heights below the paid-through height are dropped.
inline constexpr uint64_t ENDORSEMENT_KEEP_HEIGHTS = 10'000;

struct ValidatorRecord {
  std::string pubkey_hex;  // 66 lowercase hex digits
  std::string address;     // main-network P2PKH address of the key
  uint64_t registered_height = 0;
  bool active = false;
  bool operator==(const ValidatorRecord&) const = default;
};

class ValidatorRegistry {
 public:
  using StakeOf = std::function<uint64_t(const std::string&)>;

  // Lock order: this mutex before the staking ledger's, since `stake_of`
  // runs under it. The explorer and governance read the maps directly
  // while holding it; the three settings are read without it.
  mutable CopyableMutex mutex_;
  CopyableAtomic<uint64_t> network_stake_{0};
  bool force_active_ = false;
  uint64_t min_validator_stake_ = 0;  // 0 means DEFAULT_MIN_VALIDATOR_STAKE
  std::map<std::string, ValidatorRecord> validators_;
  // Written only through the registry's functions (read-only view).
  EndorsementBook endorsements_;

  void ProcessBlock(const Block& block, const StakeOf& stake_of);
  // One operation; the caller holds `mutex_`.
  void ProcessOp(const std::string& payload, const Block& block, const Transaction& tx, const StakeOf& stake_of);
  void ProcessOp(const std::string& payload, const Block& block, const std::vector<Bytes20>& proven,
                 const StakeOf& stake_of);
  // Files an endorsement as a checked ENDORSE would; false when its key
  // already endorsed that height. For fixtures and replays of records.
  bool AddEndorsement(const EndorsementRecord& record);
  void ClearEndorsements();

  // True when an input of `tx` proves the key behind `address`.
  static bool TxInputMatchesAddress(const Transaction& tx, const std::string& address);
  // Odd length gives nothing; a character that is no hex digit reads as 0.
  static Bytes HexToBytes(const std::string& hex);
  // Hash256d of the height (8 bytes little-endian) and the block hash.
  static Bytes32 BuildEndorseMessage(uint64_t height, const Bytes32& block_hash);
  static bool VerifyEndorseSignature(const std::string& pubkey_hex, uint64_t height, const Bytes32& block_hash,
                                     const std::string& sig_hex);
  static std::string BuildEndorseOp(uint64_t height, const std::string& hash_hex, const std::string& sig_hex);

  // Marks endorsements up to min(height, last applied height) as paid and
  // drops heights more than ENDORSEMENT_KEEP_HEIGHTS below that mark. The
  // mark only rises and survives Reset, so calling again after a re-feed
  // restores the flags.
  void MarkRewardsPaid(uint64_t height);
  uint64_t GetPaidThroughHeight() const;
  // Empties validators and endorsements; settings and the paid mark stay.
  void Reset();
  // A copy of the whole registry, taken under its mutex; Restore puts such
  // a copy's state back, the paid mark excepted, which only rises.
  ValidatorRegistry Snapshot() const;
  void Restore(const ValidatorRegistry& copy);

  bool IsRegistered(const std::string& pubkey_hex) const;
  // An active validator is recorded under exactly this text (no case
  // folding, unlike IsRegistered).
  bool IsActiveKeyText(const std::string& key_text) const;
  // Whether validator operations apply: forced, or enough stake copied in.
  bool SystemActive() const { return OpsActive(); }
  std::vector<ValidatorRecord> GetValidators() const;
  std::vector<EndorsementRecord> GetEndorsements(uint64_t height) const;
  // Distinct keys that endorsed a height in [height - window, height].
  uint64_t GetRecentlyActiveValidatorCount(uint64_t height, uint64_t window) const;
  // Records whose active flag is set, counted under the mutex.
  uint64_t ActiveValidatorCount() const;

 private:
  bool OpsActive() const;
  void Register(const std::vector<std::string>& f, uint64_t height, const std::vector<Bytes20>& proven,
                const StakeOf& stake_of);
  void Deregister(const std::vector<std::string>& f, const std::vector<Bytes20>& proven);
  void Endorse(const std::vector<std::string>& f, uint64_t block_height, const std::vector<Bytes20>& proven);

  // Key hash -> key of every active validator.
  std::map<Bytes20, std::string> active_by_hash_;
  uint64_t applied_height_ = 0;
  uint64_t paid_through_height_ = 0;
};

}  // namespace murn
