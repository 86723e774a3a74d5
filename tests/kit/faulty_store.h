// A KVStore wrapper that fails on command, for fault-injection tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kit/forwarding_store.h"
#include "storage/kv_store.h"

namespace murn::kit {

// Both fail rules can be armed at once and either one refuses a call; every rule and counter sits
// behind mu_, so tests may arm or heal it while other threads write.
class FaultyStore : public ForwardingStore {
 public:
  // The values are bit flags: kAllWrites is kPut | kDelete | kWrite, so an `ops` mask may pick any
  // mix of them.
  enum Op : unsigned { kPut = 1, kDelete = 2, kWrite = 4, kAllWrites = 7 };

  explicit FaultyStore(std::unique_ptr<db::KVStore> inner) : ForwardingStore(std::move(inner)) {}

  // The nth call (1-based, counted over the selected operations from now on)
  // and every later one answers false without touching the inner store.
  void FailFromCall(uint64_t n, unsigned ops = kAllWrites) {
    std::lock_guard lock(mu_);
    fail_from_ = n;
    count_ops_ = ops;
    // Counting restarts here: FailFromCall(3) lets two selected calls through, then refuses the
    // third and every later one.
    calls_ = 0;
  }
  // Selected writes touching a key that begins with `prefix` answer false.
  void FailPrefix(std::string prefix, unsigned ops = kAllWrites) {
    std::lock_guard lock(mu_);
    fail_prefix_ = std::move(prefix);
    prefix_ops_ = ops;
  }
  void ThrowOnGet(bool on) {
    std::lock_guard lock(mu_);
    throw_on_get_ = on;
  }
  void Heal() {
    std::lock_guard lock(mu_);
    fail_from_ = 0;
    // A zero fail_from_ turns the count rule off, because Refuse tests it first; refused_ is left
    // as it was.
    fail_prefix_.reset();
    throw_on_get_ = false;
  }
  uint64_t refused() const {
    std::lock_guard lock(mu_);
    return refused_;
  }
  bool Put(const std::string& key, const std::string& value) override {
    if (Refuse(kPut, {key})) return false;
    return inner_->Put(key, value);
  }
  bool Delete(const std::string& key) override {
    if (Refuse(kDelete, {key})) return false;
    return inner_->Delete(key);
  }
  std::optional<std::string> Get(const std::string& key) override {
    {
      std::lock_guard lock(mu_);
      // The lock is dropped before the inner Get, so only the flag check is serialized.
      if (throw_on_get_) throw std::runtime_error("LevelDB get error: IO error: injected fault");
    }
    return inner_->Get(key);
  }
  // Has goes through this Get rather than the inner Has, so ThrowOnGet reaches Has as well.
  bool Has(const std::string& key) override { return Get(key).has_value(); }
  bool Write(const db::WriteBatch& batch) override {
    // Deleted and put keys are gathered together, so one matching key refuses the whole batch and
    // none of it reaches the inner store.
    std::vector<std::string> keys = batch.deletes;
    for (const auto& kv : batch.puts) keys.push_back(kv.first);
    if (Refuse(kWrite, keys)) return false;
    return inner_->Write(batch);
  }

 private:
  bool Refuse(Op op, const std::vector<std::string>& keys) {
    std::lock_guard lock(mu_);
    bool refuse = false;
    // calls_ only advances when the count rule is armed and the op is selected; the prefix check
    // still runs after a counted refusal.
    if (fail_from_ && (count_ops_ & op) && ++calls_ >= fail_from_) refuse = true;
    if (fail_prefix_ && (prefix_ops_ & op)) {
      // compare(0, size, prefix) == 0 means the key starts with the prefix; a key shorter than it
      // never matches, and an empty prefix matches every key.
      for (const auto& k : keys) refuse = refuse || k.compare(0, fail_prefix_->size(), *fail_prefix_) == 0;
    }
    // refused_ counts refused calls, not refused keys.
    if (refuse) ++refused_;
    return refuse;
  }

  mutable std::mutex mu_;
  uint64_t fail_from_ = 0;
  unsigned count_ops_ = 0;
  uint64_t calls_ = 0;
  std::optional<std::string> fail_prefix_;
  unsigned prefix_ops_ = 0;
  bool throw_on_get_ = false;
  uint64_t refused_ = 0;
};

}  // namespace murn::kit
