// Generator fill with AVX-512F: the 16 segments as two registers of eight
// lanes, so one step of the whole stream is a handful of instructions and one
// 128-byte row of stores. Built with a function target attribute and chosen
// at run time.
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

static_assert(kSegments == 16, "two registers of eight lanes");

// rotl(s1 * 5, 7) * 9 with the products as shift-and-add.
MURN_AVX512 inline __m512i Output(__m512i s1) {
  __m512i x = _mm512_add_epi64(s1, _mm512_slli_epi64(s1, 2));
  x = _mm512_rol_epi64(x, 7);
  return _mm512_add_epi64(x, _mm512_slli_epi64(x, 3));
}

struct Group {
  __m512i s0, s1, s2, s3;
};

MURN_AVX512 inline void Step(Group& g) {
  __m512i t = _mm512_slli_epi64(g.s1, 17);
  g.s2 = _mm512_xor_si512(g.s2, g.s0);
  g.s3 = _mm512_xor_si512(g.s3, g.s1);
  g.s1 = _mm512_xor_si512(g.s1, g.s2);
  g.s0 = _mm512_xor_si512(g.s0, g.s3);
  g.s2 = _mm512_xor_si512(g.s2, t);
  g.s3 = _mm512_rol_epi64(g.s3, 45);
}

MURN_AVX512 inline Group Load(const LaneStates& lanes, int half) {
  return Group{_mm512_loadu_si512(&lanes[0][8 * half]), _mm512_loadu_si512(&lanes[1][8 * half]),
               _mm512_loadu_si512(&lanes[2][8 * half]), _mm512_loadu_si512(&lanes[3][8 * half])};
}

MURN_AVX512 inline void Store(LaneStates& lanes, int half, const Group& g) {
  _mm512_storeu_si512(&lanes[0][8 * half], g.s0);
  _mm512_storeu_si512(&lanes[1][8 * half], g.s1);
  _mm512_storeu_si512(&lanes[2][8 * half], g.s2);
  _mm512_storeu_si512(&lanes[3][8 * half], g.s3);
}

MURN_AVX512 void Fill(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail) {
  Group lo = Load(lanes, 0), hi = Load(lanes, 1);
  uint32_t q = 0;
  for (; q < kOddTailFirstPair; ++q) {
    _mm512_store_si512(packed + q * kSegments, Output(lo.s1));
    _mm512_store_si512(packed + q * kSegments + 8, Output(hi.s1));
    Step(lo);
    Step(hi);
    Step(lo);
    Step(hi);
  }
  alignas(64) uint64_t odd[8];
  for (; q < kSegmentLength / 2; ++q) {
    _mm512_store_si512(packed + q * kSegments, Output(lo.s1));
    _mm512_store_si512(packed + q * kSegments + 8, Output(hi.s1));
    Step(lo);
    Step(hi);
    // The last segment is the top lane of the upper register.
    _mm512_store_si512(odd, Output(hi.s1));
    odd_tail[q - kOddTailFirstPair] = odd[7];
    Step(lo);
    Step(hi);
  }
  Store(lanes, 0, lo);
  Store(lanes, 1, hi);
}

}  // namespace

FillFn FillAvx512() { return &Fill; }

}  // namespace murn::mining::detail

#else

namespace murn::mining::detail {
FillFn FillAvx512() { return nullptr; }
}  // namespace murn::mining::detail

#endif
