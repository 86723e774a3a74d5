// What differs between the chains a Blockchain can run: the clock, the
// checkpoint table, fixed difficulty bits and where log lines go. Tests
// inject their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>

namespace murn {

struct NetworkConfig;

using CheckpointTable = std::unordered_map<uint64_t, std::string>;  // height → hash hex

struct ChainRules {
  // Current time in seconds since 1970.
  std::function<uint64_t()> clock = SystemClock;
  CheckpointTable checkpoints;
  // When set, every block above height 0 must carry exactly these bits;
  // otherwise the retarget over the block's own branch decides.
  std::optional<uint32_t> fixed_bits;
  // Reject lines and hook failures; never null.
  std::ostream* err;
  // Informational lines (reorganisations).
  std::ostream* out;
  // Newest active blocks whose undo records are kept: a branch switch that
  // forks within them disconnects block by block; a deeper one rebuilds
  // the unspent set from genesis. Tests lower it.
  uint64_t undo_window = 1'000;
  // Threads, the accepting one included, that check the signatures of a
  // block's inputs; at least 1. One per core by default.
  size_t sig_check_workers = DefaultSigCheckWorkers();

  ChainRules();
  // Main: the shipped checkpoint table. Test: no checkpoints. Regression
  // test: no checkpoints and the network's fixed bits.
  static ChainRules ForNetwork(const NetworkConfig& net);
  static uint64_t SystemClock();
  static size_t DefaultSigCheckWorkers();
};

}  // namespace murn
