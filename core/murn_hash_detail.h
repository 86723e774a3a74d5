// Internals shared by the files of the fast proof-of-work hash.
//
// The fast path splits the 32,768-output generator stream into 16 segments
// of 2,048 outputs and runs them side by side on SIMD lanes; each segment's
// start state comes from a jump-ahead over the linear state update. Within a
// segment the generator is serial, so two or more registers of lanes run at
// once to keep the vector units busy.
//
// Programs only ever address even words, and the post-round XOR only writes,
// so an odd word matters only when it is among the 32 words that enter the
// final digest. The fast path therefore keeps the even words, packed so that
// one step of all segments is one contiguous 128-byte row, plus the 16 odd
// words of the digest tail on their own.
#pragma once

#include <cstdint>

#include "core/murn_program.h"

namespace murn::mining::detail {

inline constexpr uint32_t kSegments = 16;
inline constexpr uint32_t kSegmentLength = kMemoryWords / kSegments;  // 2048
inline constexpr uint32_t kPackedWords = kMemoryWords / 2;
inline constexpr uint32_t kOddTailWords = 16;  // memory[32737], [32739] .. [32767]
// Fill step (pair of outputs) from which the last segment's odd outputs are
// tail words.
inline constexpr uint32_t kOddTailFirstPair = (kTailStart % kSegmentLength) / 2;

// Where even word w (0 <= w < 32768) lives in the packed array: row
// (w % 2048) / 2, column w / 2048 (its segment).
constexpr uint32_t PackedIndex(uint32_t w) {
  return (w & (kSegmentLength - 2)) * (kSegments / 2) + w / kSegmentLength;
}

// The generator's state for every segment: lanes[word][segment].
using LaneStates = uint64_t[4][kSegments];

// Draws 2,048 outputs on every segment from the given start states. Writes
// each even output to packed[PackedIndex(word)] and the last segment's tail
// odd outputs to odd_tail; leaves each segment's final state in `lanes`.
// packed is 64-byte aligned.
using FillFn = void (*)(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail);

void FillPortable(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail);
// Null when the compiler cannot build the variant for this target.
FillFn FillAvx2();
FillFn FillAvx512();

// Advances a generator state by one segment, 2,048 steps.
void JumpSegment(const uint64_t in[4], uint64_t out[4]);

}  // namespace murn::mining::detail
