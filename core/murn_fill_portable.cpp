// Generator fill in plain C++; the 16 independent segments still give the CPU
// parallel work, and the compiler may vectorise the segment loops.
#include "core/murn_hash_detail.h"

namespace murn::mining::detail {
namespace {

using Column = uint64_t[kSegments];

inline uint64_t Output(uint64_t s1) { return std::rotl(s1 * 5, 7) * 9; }

inline void Step(Column& s0, Column& s1, Column& s2, Column& s3) {
  for (uint32_t l = 0; l < kSegments; ++l) {
    uint64_t t = s1[l] << 17;
    s2[l] ^= s0[l];
    s3[l] ^= s1[l];
    s1[l] ^= s2[l];
    s0[l] ^= s3[l];
    s2[l] ^= t;
    s3[l] = std::rotl(s3[l], 45);
  }
}

}  // namespace

void FillPortable(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail) {
  Column s0, s1, s2, s3;
  for (uint32_t l = 0; l < kSegments; ++l) {
    s0[l] = lanes[0][l];
    s1[l] = lanes[1][l];
    s2[l] = lanes[2][l];
    s3[l] = lanes[3][l];
  }
  for (uint32_t q = 0; q < kSegmentLength / 2; ++q) {
    uint64_t* row = packed + q * kSegments;
    for (uint32_t l = 0; l < kSegments; ++l) row[l] = Output(s1[l]);
    Step(s0, s1, s2, s3);
    if (q >= kOddTailFirstPair) odd_tail[q - kOddTailFirstPair] = Output(s1[kSegments - 1]);
    Step(s0, s1, s2, s3);
  }
  for (uint32_t l = 0; l < kSegments; ++l) {
    lanes[0][l] = s0[l];
    lanes[1][l] = s1[l];
    lanes[2][l] = s2[l];
    lanes[3][l] = s3[l];
  }
}

}  // namespace murn::mining::detail
