// Public-key recovery from an ECDSA signature and the digest it signs.
#pragma once

#include <vector>

#include "core/bytes.h"

namespace murn {

// Every compressed key for which `der` (a DER signature without the
// signature-type byte, either S form) verifies over `hash`, tried with
// recovery ids 0 to 3 in that order. Empty for a signature that does not
// parse. Never throws.
std::vector<Bytes33> RecoverPublicKeys(const Bytes32& hash, const Bytes& der);

}  // namespace murn
