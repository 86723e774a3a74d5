// Generator fill with AVX2: the 16 segments as four registers of four lanes.
// Built with a function target attribute and chosen at run time, so the
// binary still runs on CPUs without AVX2.
#include "core/murn_hash_detail.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace murn::mining::detail {
namespace {

#define MURN_AVX2 __attribute__((target("avx2")))

constexpr int kGroups = kSegments / 4;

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

MURN_AVX2 inline __m256i LoadLanes(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
MURN_AVX2 inline void StoreLanes(uint64_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

MURN_AVX2 inline void StoreRow(uint64_t* row, const Group (&g)[kGroups]) {
  for (int k = 0; k < kGroups; ++k)
    _mm256_store_si256(reinterpret_cast<__m256i*>(row + 4 * k), Output(g[k].s1));
}

MURN_AVX2 inline void StepAll(Group (&g)[kGroups]) {
  for (int k = 0; k < kGroups; ++k) Step(g[k]);
}

MURN_AVX2 void Fill(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail) {
  Group g[kGroups];
  for (int k = 0; k < kGroups; ++k) {
    g[k].s0 = LoadLanes(&lanes[0][4 * k]);
    g[k].s1 = LoadLanes(&lanes[1][4 * k]);
    g[k].s2 = LoadLanes(&lanes[2][4 * k]);
    g[k].s3 = LoadLanes(&lanes[3][4 * k]);
  }
  uint32_t q = 0;
  for (; q < kOddTailFirstPair; ++q) {
    StoreRow(packed + q * kSegments, g);
    StepAll(g);
    StepAll(g);
  }
  for (; q < kSegmentLength / 2; ++q) {
    StoreRow(packed + q * kSegments, g);
    StepAll(g);
    // The last segment is the top lane of the last group.
    odd_tail[q - kOddTailFirstPair] = static_cast<uint64_t>(_mm256_extract_epi64(Output(g[kGroups - 1].s1), 3));
    StepAll(g);
  }
  for (int k = 0; k < kGroups; ++k) {
    StoreLanes(&lanes[0][4 * k], g[k].s0);
    StoreLanes(&lanes[1][4 * k], g[k].s1);
    StoreLanes(&lanes[2][4 * k], g[k].s2);
    StoreLanes(&lanes[3][4 * k], g[k].s3);
  }
}

}  // namespace

FillFn FillAvx2() { return &Fill; }

}  // namespace murn::mining::detail

#else

namespace murn::mining::detail {
FillFn FillAvx2() { return nullptr; }
}  // namespace murn::mining::detail

#endif
