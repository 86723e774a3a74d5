/*
 * Double SHA-256, and SHA-256 followed by RIPEMD-160; each feeds the whole first 32-byte digest
 * into a fresh second hasher.
 */
#include "core/hash.h"

namespace murn {

Bytes32 Hash256d(const uint8_t* data, size_t len) {
  SHA256 first;
  first.update(data, len);
  Bytes32 inner = first.digest();
  SHA256 second;
  second.update(inner.data(), inner.size());
  return second.digest();
}

Bytes20 Hash160Compute(const uint8_t* data, size_t len) {
  SHA256 sha;
  sha.update(data, len);
  Bytes32 inner = sha.digest();
  RIPEMD160 rmd;
  rmd.update(inner.data(), inner.size());
  return rmd.digest();
}

}  // namespace murn
