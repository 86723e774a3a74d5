// A KVStore wrapper that counts the synced writes (Write calls) reaching
// it and can make each one take longer, as on a disk whose sync is slow;
// and the node seams that put one over each of the three LevelDB stores.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "kit/forwarding_store.h"
#include "kit/wrapped_stores.h"

namespace murn::kit {

class SyncCountingStore : public ForwardingStore {
 public:
  explicit SyncCountingStore(std::unique_ptr<db::KVStore> inner, std::chrono::microseconds delay = {})
      : ForwardingStore(std::move(inner)), delay_(delay) {}

  uint64_t Syncs() const { return syncs_.load(); }

  bool Write(const db::WriteBatch& batch) override {
    syncs_.fetch_add(1);
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    return inner_->Write(batch);
  }

 private:
  const std::chrono::microseconds delay_;
  std::atomic<uint64_t> syncs_{0};
};

struct CountedStores : WrappedStores<SyncCountingStore> {
  NodeSeams Seams(const std::string& data_dir, std::chrono::microseconds delay = {}, NodeSeams s = {}) {
    return WrappedStores::Seams(
        data_dir,
        [&](std::unique_ptr<db::KVStore> inner) {
          return std::make_unique<SyncCountingStore>(std::move(inner), delay);
        },
        std::move(s));
  }
  uint64_t Syncs() const { return blocks->Syncs() + utxo->Syncs() + index->Syncs(); }
};

}  // namespace murn::kit
