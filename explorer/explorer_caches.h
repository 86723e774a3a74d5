// Figures the explorer derives from the whole chain state, computed once per
// active tip however many requests ask for them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace murn {
struct ScriptOutputs;
}

namespace murn::explorer {

// One value per tip hash (and `subject`, when the value depends on more than
// the tip). The first request for a new tip computes it while the others for
// that tip wait, then all share the result.
template <typename T>
class TipCache {
 public:
  std::shared_ptr<const T> Get(const Bytes32& tip, const std::function<T()>& compute,
                               const std::string& subject = {}) {
    std::lock_guard lock(mutex_);
    if (!value_ || tip != tip_ || subject != subject_) {
      value_ = std::make_shared<const T>(compute());
      tip_ = tip;
      subject_ = subject;
      ++computed_;
    }
    return value_;
  }
  // How many times a value was computed; for tests and benchmarks.
  uint64_t Computed() const {
    std::lock_guard lock(mutex_);
    return computed_;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    value_.reset();
  }

 private:
  mutable std::mutex mutex_;
  Bytes32 tip_{};
  std::string subject_;
  std::shared_ptr<const T> value_;
  uint64_t computed_ = 0;
};

// The richest addresses with the three built-in ones added, richest first.
struct RichListSnapshot {
  std::vector<std::pair<std::string, double>> entries;  // address, coins
  uint64_t supply_units = 0;                            // issued supply at that tip
};

// The tip-derived part of the statistics.
struct TipFigures {
  uint64_t height = 0;
  uint64_t supply_units = 0;
  uint64_t vault_units = 0;
  std::string best_hash;
  double difficulty = 0.0;
};

}  // namespace murn::explorer
