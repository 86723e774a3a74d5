// What tests, benchmarks and fuzz targets do to a co-mining pool that its
// own functions do not offer: move its share clock, read and plant its
// state. Each call takes the pool's lock itself; readers answer copies.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "node/comine_pool.h"

namespace murn {

class CominePoolTestAccess {
 public:
  explicit CominePoolTestAccess(CominePool& pool) : p_(pool) {}

  // Before any share arrives.
  void SetClock(std::function<std::chrono::steady_clock::time_point()> clock) { p_.clock_ = std::move(clock); }

  std::vector<CominePool::PendingSolution> Pending() const {
    std::lock_guard lock(p_.pending_mutex_);
    return p_.pending_;
  }
  ComineTallies Tallies() const {
    std::lock_guard lock(p_.mutex_);
    return p_.tallies_;
  }
  uint64_t PoolUnits() const {
    std::lock_guard lock(p_.mutex_);
    return p_.pool_units_;
  }
  uint64_t WindowStart() const {
    std::lock_guard lock(p_.mutex_);
    return p_.window_start_;
  }

  void SetPoolUnits(uint64_t units) {
    std::lock_guard lock(p_.mutex_);
    p_.pool_units_ = units;
  }
  void SetWindowStart(uint64_t height) {
    std::lock_guard lock(p_.mutex_);
    p_.window_start_ = height;
  }
  void PutTally(CominePool::ComineTally tally) {
    std::lock_guard lock(p_.mutex_);
    std::string hex = tally.script_hex;
    p_.tallies_[std::move(hex)] = std::move(tally);
  }
  void ClearTallies() {
    std::lock_guard lock(p_.mutex_);
    p_.tallies_.clear();
  }

 private:
  CominePool& p_;
};

}  // namespace murn
