// Deterministic key pairs for tests: key n is the same in every run.
#pragma once

#include <cstdint>

#include "core/keys.h"

namespace murn::kit {

// Private key SHA-256("murn kit key " n), its public key and address (test
// network form unless `testnet` is false). Never one of the built-in
// addresses, which have no key.
RealKeyPair TestKey(uint32_t n, bool testnet = true);

}  // namespace murn::kit
