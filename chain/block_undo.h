// What connecting one block did to the unspent set and the supply counters,
// kept so that the block can be disconnected again without a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "chain/utxo.h"

namespace murn {

// The block's output operations are numbered in the order they ran: for
// each transaction its outputs (adds), then, unless it has coinbase shape,
// its inputs (erases). Only an operation that removed a record leaves a
// step: an erase that found its output, or an add that replaced an output
// of a repeated id.
struct BlockUndo {
  struct Step {
    uint32_t op = 0;
    UTXO prior;
  };
  std::vector<Step> steps;  // ascending by op
  uint64_t issued_before = 0;
  uint64_t fee_before = 0;

  // Heap and inline bytes the record takes.
  size_t ByteEstimate() const {
    size_t n = sizeof(BlockUndo) + steps.capacity() * sizeof(Step);
    for (const Step& s : steps) n += s.prior.script_pubkey.capacity();
    return n;
  }
};

}  // namespace murn
