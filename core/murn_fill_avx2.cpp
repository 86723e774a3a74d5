// Generator fill with AVX2: the eight lanes as two groups of four. Built with
// a function target attribute and chosen at run time, so the binary still runs
// on CPUs without AVX2.
#include "core/murn_hash_detail.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace murn::mining::detail {
namespace {

#define MURN_AVX2 __attribute__((target("avx2")))

MURN_AVX2 inline __m256i Rotl(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi64(x, n), _mm256_srli_epi64(x, 64 - n));
}

// rotl(s1 * 5, 7) * 9 with the products as shift-and-add.
MURN_AVX2 inline __m256i Output(__m256i s1) {
  __m256i x = _mm256_add_epi64(s1, _mm256_slli_epi64(s1, 2));
  x = Rotl(x, 7);
  return _mm256_add_epi64(x, _mm256_slli_epi64(x, 3));
}

struct Group {
  __m256i s0, s1, s2, s3;
};

MURN_AVX2 inline void Step(Group& g) {
  __m256i t = _mm256_slli_epi64(g.s1, 17);
  g.s2 = _mm256_xor_si256(g.s2, g.s0);
  g.s3 = _mm256_xor_si256(g.s3, g.s1);
  g.s1 = _mm256_xor_si256(g.s1, g.s2);
  g.s0 = _mm256_xor_si256(g.s0, g.s3);
  g.s2 = _mm256_xor_si256(g.s2, t);
  g.s3 = Rotl(g.s3, 45);
}

MURN_AVX2 Group Load(LaneStates& lanes, int half) {
  Group g;
  g.s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes[0][4 * half]));
  g.s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes[1][4 * half]));
  g.s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes[2][4 * half]));
  g.s3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&lanes[3][4 * half]));
  return g;
}

MURN_AVX2 void Store(LaneStates& lanes, int half, const Group& g) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lanes[0][4 * half]), g.s0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lanes[1][4 * half]), g.s1);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lanes[2][4 * half]), g.s2);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(&lanes[3][4 * half]), g.s3);
}

MURN_AVX2 void Fill(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail) {
  Group lo = Load(lanes, 0), hi = Load(lanes, 1);
  uint32_t q = 0;
  for (; q < kOddTailFirstPair; ++q) {
    __m256i* row = reinterpret_cast<__m256i*>(packed + q * kLanes);
    _mm256_store_si256(row, Output(lo.s1));
    _mm256_store_si256(row + 1, Output(hi.s1));
    Step(lo);
    Step(hi);
    Step(lo);
    Step(hi);
  }
  for (; q < kSegment / 2; ++q) {
    __m256i* row = reinterpret_cast<__m256i*>(packed + q * kLanes);
    _mm256_store_si256(row, Output(lo.s1));
    _mm256_store_si256(row + 1, Output(hi.s1));
    Step(lo);
    Step(hi);
    // Lane 7 is the top element of the upper group.
    odd_tail[q - kOddTailFirstPair] = static_cast<uint64_t>(_mm256_extract_epi64(Output(hi.s1), 3));
    Step(lo);
    Step(hi);
  }
  Store(lanes, 0, lo);
  Store(lanes, 1, hi);
}

}  // namespace

FillFn FillAvx2() { return &Fill; }

}  // namespace murn::mining::detail

#else

namespace murn::mining::detail {
FillFn FillAvx2() { return nullptr; }
}  // namespace murn::mining::detail

#endif
