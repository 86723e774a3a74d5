// One unspent transaction output.
#pragma once

#include <cstdint>

#include "core/bytes.h"

namespace murn {

struct UTXO {
  Bytes32 txid{};
  uint32_t vout = 0;
  uint64_t value = 0;
  Bytes script_pubkey;
  uint64_t height = 0;  // of the block that created it

  bool operator==(const UTXO&) const = default;
};

}  // namespace murn
