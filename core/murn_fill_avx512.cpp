// Generator fill with AVX-512F: all eight lanes in one register, so one step
// of the whole stream is a handful of instructions and one 64-byte store.
// Built with a function target attribute and chosen at run time.
#include "core/murn_hash_detail.h"

#if defined(__x86_64__)
// GCC 12's unmasked AVX-512 shift and rotate intrinsics read a placeholder it
// then reports as uninitialised; the warning is a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

namespace murn::mining::detail {
namespace {

#define MURN_AVX512 __attribute__((target("avx512f")))

// rotl(s1 * 5, 7) * 9 with the products as shift-and-add.
MURN_AVX512 inline __m512i Output(__m512i s1) {
  __m512i x = _mm512_add_epi64(s1, _mm512_slli_epi64(s1, 2));
  x = _mm512_rol_epi64(x, 7);
  return _mm512_add_epi64(x, _mm512_slli_epi64(x, 3));
}

MURN_AVX512 inline void Step(__m512i& s0, __m512i& s1, __m512i& s2, __m512i& s3) {
  __m512i t = _mm512_slli_epi64(s1, 17);
  s2 = _mm512_xor_si512(s2, s0);
  s3 = _mm512_xor_si512(s3, s1);
  s1 = _mm512_xor_si512(s1, s2);
  s0 = _mm512_xor_si512(s0, s3);
  s2 = _mm512_xor_si512(s2, t);
  s3 = _mm512_rol_epi64(s3, 45);
}

MURN_AVX512 void Fill(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail) {
  __m512i s0 = _mm512_loadu_si512(lanes[0]);
  __m512i s1 = _mm512_loadu_si512(lanes[1]);
  __m512i s2 = _mm512_loadu_si512(lanes[2]);
  __m512i s3 = _mm512_loadu_si512(lanes[3]);
  uint32_t q = 0;
  for (; q < kOddTailFirstPair; ++q) {
    _mm512_store_si512(packed + q * kLanes, Output(s1));
    Step(s0, s1, s2, s3);
    Step(s0, s1, s2, s3);
  }
  alignas(64) uint64_t odd[kLanes];
  for (; q < kSegment / 2; ++q) {
    _mm512_store_si512(packed + q * kLanes, Output(s1));
    Step(s0, s1, s2, s3);
    _mm512_store_si512(odd, Output(s1));
    odd_tail[q - kOddTailFirstPair] = odd[kLanes - 1];
    Step(s0, s1, s2, s3);
  }
  _mm512_storeu_si512(lanes[0], s0);
  _mm512_storeu_si512(lanes[1], s1);
  _mm512_storeu_si512(lanes[2], s2);
  _mm512_storeu_si512(lanes[3], s3);
}

}  // namespace

FillFn FillAvx512() { return &Fill; }

}  // namespace murn::mining::detail

#else

namespace murn::mining::detail {
FillFn FillAvx512() { return nullptr; }
}  // namespace murn::mining::detail

#endif
