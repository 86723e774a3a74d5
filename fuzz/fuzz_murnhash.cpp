// The fast proof-of-work hash on every fill variant, and the batch entry,
// against the plain reference on arbitrary input.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/bytes.h"
#include "core/murn_hash.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace murn::mining;
  const MurnDigest expect = MurnHashReference(data, size);
  const MurnVariant start = ActiveMurnVariant();
  for (MurnVariant v : SupportedMurnVariants()) {
    SetMurnVariant(v);
    if (MurnHash(data, size) != expect) std::abort();
  }
  SetMurnVariant(start);

  // An 80-byte input is a header: its own nonce and the next one (wrapping)
  // through the batch entry.
  if (size == 80) {
    const uint32_t nonce = murn::ReadU32LE(data + 76);
    MurnDigest out[2];
    MurnHashNonces(data, nonce, 2, out);
    if (out[0] != expect) std::abort();
    uint8_t next[80];
    std::memcpy(next, data, sizeof next);
    murn::WriteU32LE(next + 76, nonce + 1);
    if (out[1] != MurnHashReference(next, sizeof next)) std::abort();
  }
  return 0;
}
