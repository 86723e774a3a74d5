// Inventory items: what "inv" and "getdata" name.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace murn {

// Raw values other than these can arrive; receivers skip them.
enum class InvType : uint32_t { TX = 1, BLOCK = 2 };

struct InvItem {
  InvType type = InvType::TX;
  Bytes32 hash{};

  bool operator==(const InvItem&) const = default;
};

}  // namespace murn
