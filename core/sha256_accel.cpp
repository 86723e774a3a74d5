// SHA-256 compression with the x86 SHA extensions, chosen at run time.
//
// Only the functions below are compiled for the SHA/SSE4.1/SSSE3 instruction
// sets (per-function target attributes), so the rest of the binary still runs
// on any x86-64 CPU; CPUID decides whether they are ever called.
#include "core/sha256.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define MURN_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#define MURN_SHA_INLINE __attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline
#endif

namespace murn::sha256_detail {

#if defined(__x86_64__) || defined(__i386__)
namespace {

// Group I (rounds 4I..4I+3) of one block. The round constants are added to
// four schedule words; each sha256rnds2 does two rounds, the second pair moved
// down for the second call. m[] is a ring of the last four groups of schedule
// words (group j in m[j % 4]). Alongside the rounds, group I+1 is finished
// (msg2) and group I+3 is started (msg1), keeping the schedule ahead.
template <int I>
MURN_SHA_INLINE void Group(__m128i& abef, __m128i& cdgh, __m128i (&m)[4], const uint8_t* data,
                           __m128i bswap) {
  if constexpr (I < 4)
    m[I] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * I)), bswap);
  __m128i wk = _mm_add_epi32(m[I % 4], _mm_loadu_si128(reinterpret_cast<const __m128i*>(&SHA256::K[4 * I])));
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  if constexpr (I >= 3 && I <= 14) {
    // W[t-7] words for group I+1 straddle groups I-1 and I.
    __m128i w7 = _mm_alignr_epi8(m[I % 4], m[(I + 3) % 4], 4);
    m[(I + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(I + 1) % 4], w7), m[I % 4]);
  }
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
  if constexpr (I >= 1 && I <= 12) m[(I + 3) % 4] = _mm_sha256msg1_epu32(m[(I + 3) % 4], m[I % 4]);
}

MURN_SHA_TARGET void CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
  // Byte order within each 32-bit word flips from the big-endian message.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);

  // The instructions want the state as {A,B,E,F} and {C,D,G,H}, high lane first.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  // State stays in registers across all the blocks of one call.
  while (blocks--) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i m[4];
    Group<0>(abef, cdgh, m, data, bswap);
    Group<1>(abef, cdgh, m, data, bswap);
    Group<2>(abef, cdgh, m, data, bswap);
    Group<3>(abef, cdgh, m, data, bswap);
    Group<4>(abef, cdgh, m, data, bswap);
    Group<5>(abef, cdgh, m, data, bswap);
    Group<6>(abef, cdgh, m, data, bswap);
    Group<7>(abef, cdgh, m, data, bswap);
    Group<8>(abef, cdgh, m, data, bswap);
    Group<9>(abef, cdgh, m, data, bswap);
    Group<10>(abef, cdgh, m, data, bswap);
    Group<11>(abef, cdgh, m, data, bswap);
    Group<12>(abef, cdgh, m, data, bswap);
    Group<13>(abef, cdgh, m, data, bswap);
    Group<14>(abef, cdgh, m, data, bswap);
    Group<15>(abef, cdgh, m, data, bswap);
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
    data += 64;
  }

  // Back to {A..D}, {E..H}.
  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

bool CpuHasShaNi() {
  unsigned eax, ebx, ecx, edx;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  const bool ssse3 = ecx & (1u << 9), sse41 = ecx & (1u << 19);
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const bool sha = ebx & (1u << 29);
  return ssse3 && sse41 && sha;
}

}  // namespace

CompressFn CompressAccelerated() {
  static const CompressFn fn = CpuHasShaNi() ? &CompressShaNi : nullptr;
  return fn;
}

#else

CompressFn CompressAccelerated() { return nullptr; }

#endif

}  // namespace murn::sha256_detail
