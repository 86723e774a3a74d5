// GoogleTest fixture over the chain harness: a regression-test chain with
// its genesis block, unless a test asks for main-like rules.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/chain_harness.h"

namespace murn::kit {

// Sizes of the signature-checking pool that parameterised tests run with:
// the accepting thread alone, and eight threads.
inline auto SigWorkerCounts() { return ::testing::Values(size_t{1}, size_t{8}); }
// A parameterised test's name with its pool size: "<name>_<n>Workers".
inline std::string WithWorkers(const std::string& name, size_t workers) {
  return name + "_" + std::to_string(workers) + "Workers";
}

class ChainFixture : public ::testing::Test {
 protected:
  void SetUp() override { Reset(KitNet::Regtest); }

  // A fresh chain with the genesis block, on the given rules.
  void Reset(KitNet net, CheckpointTable checkpoints = {}, uint64_t undo_window = ChainRules().undo_window,
             size_t sig_workers = ChainRules::DefaultSigCheckWorkers()) {
    h_ = std::make_unique<ChainHarness>(net, std::move(checkpoints), undo_window, sig_workers);
    h_->InsertGenesis();
  }

  ChainHarness& h() { return *h_; }

  // A block on `parent` with a tag that keeps it apart from its siblings.
  Block Side(const Block& parent, std::vector<Transaction> txs = {}, const std::string& tag = "b") {
    BlockPlan s;
    s.parent = parent.header.GetHash();
    s.txs = std::move(txs);
    s.tag = tag;
    return h().Make(s);
  }
  Blockchain& chain() { return h_->chain; }

  std::unique_ptr<ChainHarness> h_;
};

}  // namespace murn::kit
