// Internals shared by the files of the fast proof-of-work hash.
//
// The fast path splits the 32,768-output generator stream into eight segments
// of 4,096 outputs and runs them side by side, one per SIMD lane; each
// segment's start state comes from a jump-ahead over the linear state update.
//
// Programs only ever address even words, and the post-round XOR only writes,
// so an odd word matters only when it is among the 32 words that enter the
// final digest. The fast path therefore keeps the even words, packed so that
// one step of all eight lanes is one contiguous 64-byte store, plus the 16 odd
// words of the digest tail on their own.
#pragma once

#include <cstdint>

#include "core/murn_program.h"

namespace murn::mining::detail {

inline constexpr uint32_t kLanes = 8;
inline constexpr uint32_t kSegment = kMemoryWords / kLanes;  // 4096 outputs per lane
inline constexpr uint32_t kPackedWords = kMemoryWords / 2;
inline constexpr uint32_t kOddTailWords = 16;  // memory[32737], [32739] .. [32767]
// Fill step (pair of outputs) from which lane 7's odd outputs are tail words.
inline constexpr uint32_t kOddTailFirstPair = (kTailStart % kSegment) / 2;

// Where even word w (0 <= w < 32768) lives in the packed array: lane w / 4096,
// step w % 4096.
constexpr uint32_t PackedIndex(uint32_t w) {
  return ((w & (kSegment - 2)) << 2) | (w / kSegment);
}

// The generator's state for the eight lanes: lanes[word][lane].
using LaneStates = uint64_t[4][kLanes];

// Draws 4,096 outputs on every lane from the given start states. Writes each
// even output to packed[PackedIndex(word)] and lane 7's tail odd outputs to
// odd_tail; leaves each lane's final state in `lanes`. packed is 64-byte aligned.
using FillFn = void (*)(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail);

void FillPortable(LaneStates& lanes, uint64_t* packed, uint64_t* odd_tail);
// Null when the compiler cannot build the variant for this target.
FillFn FillAvx2();
FillFn FillAvx512();

// Advances a generator state by 4,096 steps.
void JumpSegment(const uint64_t in[4], uint64_t out[4]);

}  // namespace murn::mining::detail
