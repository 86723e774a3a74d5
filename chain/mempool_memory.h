// What a pooled transaction costs in memory: its decoded form, its entry
// and its nodes in the pool's indexes, with the allocator's rounding.
#pragma once

#include <cstdint>

#include "core/transaction.h"

namespace murn {

uint64_t PooledEntryMemory(const Transaction& tx);

}  // namespace murn
