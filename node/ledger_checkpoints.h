// Copies of the token, staking and validator ledgers taken every few
// blocks near the tip, so that a branch switch restores the newest copy
// below the fork and feeds only the blocks above it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "core/bytes.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"

namespace murn {

inline constexpr uint64_t DEFAULT_LEDGER_CHECKPOINT_INTERVAL = 100;

struct LedgerCheckpoint {
  uint64_t height = 0;
  Bytes32 hash{};       // the block the ledgers had taken last
  uint64_t supply = 0;  // issued supply through that block
  OnChainTokenLedger tokens;
  StakingLedger staking;
  ValidatorRegistry validators;
};

class LedgerCheckpoints {
 public:
  // Whether `every` is 0 (no copies) or a copy is due after `height`.
  bool Due(uint64_t height) const { return every_ != 0 && height != 0 && height % every_ == 0; }
  // Keeps a copy for heights above `height` − `window` only.
  void Configure(uint64_t every, uint64_t window) {
    every_ = every;
    window_ = window;
  }
  // Keeps the copy, dropping any at or above its height and those that
  // fell out of the window below it.
  void Take(LedgerCheckpoint&& cp);
  // The newest copy at or below `height` whose block `on_chain` confirms;
  // the copies above it are dropped, since the chain left them.
  const LedgerCheckpoint* Newest(uint64_t height, const std::function<bool(uint64_t, const Bytes32&)>& on_chain);
  void Clear() { list_.clear(); }
  size_t Count() const { return list_.size(); }

 private:
  uint64_t every_ = DEFAULT_LEDGER_CHECKPOINT_INTERVAL;
  uint64_t window_ = 1'000;
  std::deque<LedgerCheckpoint> list_;  // ascending height
};

}  // namespace murn
