// Streaming SHA-256 (FIPS 180-4). A copyable value: HMAC keeps keyed copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace murn {

class SHA256 {
 public:
  SHA256();

  void update(const uint8_t* data, size_t len);
  void update(const Bytes& data) { update(data.data(), data.size()); }
  // One compression of buf into h.
  void transform();
  // Pads and returns the digest; the object is spent afterwards.
  Bytes32 digest();

  uint32_t h[8];
  uint64_t bits;
  uint8_t buf[64];
  uint64_t fill;

  static const uint32_t K[64];
};

namespace sha256_detail {
// Compresses `blocks` consecutive 64-byte blocks into state. Chosen once at
// start: the CPU's SHA extensions when present, portable code otherwise.
using CompressFn = void (*)(uint32_t state[8], const uint8_t* data, size_t blocks);
void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
// Null when the CPU lacks the SHA extensions.
CompressFn CompressAccelerated();
// The implementation in use, and a switch for tests and benchmarks.
CompressFn ActiveCompress();
void SetCompress(CompressFn fn);
}  // namespace sha256_detail

}  // namespace murn
