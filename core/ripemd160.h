// Streaming RIPEMD-160, laid out like SHA256.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace murn {

// Fields are public and nothing resets them; digest feeds its padding through update, so a second
// digest call hashes that padding again.
class RIPEMD160 {
 public:
  RIPEMD160();

  void update(const uint8_t* data, size_t len);
  void Transform();
  Bytes20 digest();

  uint32_t h[5];
  uint64_t bits;
  uint8_t buf[64];
  uint64_t fill;

  static const uint8_t RL[80], RR[80], SL[80], SR[80];
  static const uint32_t KL[5], KR[5];
};

}  // namespace murn
