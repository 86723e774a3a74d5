// Signature verification of arbitrary key, hash and signature bytes: never
// crashes, and the low-S test agrees with itself on a second call.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "core/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 65) return 0;
  murn::Bytes33 pubkey;
  murn::Bytes32 hash;
  std::copy(data, data + 33, pubkey.begin());
  std::copy(data + 33, data + 65, hash.begin());
  murn::Bytes der(data + 65, data + size);
  bool ok = murn::Verify(pubkey, hash, der);
  if (murn::Verify(pubkey, hash, der.data(), der.size()) != ok) std::abort();
  if (murn::IsLowS(der) != murn::IsLowS(der)) std::abort();
  return 0;
}
