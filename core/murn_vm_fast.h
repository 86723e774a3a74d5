// The fast path's program runner. Generated programs only.
#pragma once

#include <cstdint>

#include "core/murn_program.h"

namespace murn::mining::detail {

struct FastVm;

// An instruction decoded once per hash: `run` is its opcode's handler. For
// opcode 0 `shift` holds shift & 3, for opcode 7 `imm` holds the divisor
// imm | 1, and for opcode 17 `resume` is the position a taken jump continues
// at (its own next position when the target would pass the end).
struct FastInstr {
  void (*run)(FastVm& vm, const FastInstr& in);
  uint8_t dst;
  uint8_t src;
  uint8_t shift;
  uint32_t imm;
  uint32_t resume;
};

struct FastProgram {
  FastInstr code[kProgramLength];
};

// Same instructions as GenerateProgram(a, b), in a fixed array.
void DecodeProgram(uint64_t a, uint64_t b, FastProgram& program);

// The eight rounds with their post-round XORs, on the packed memory layout of
// murn_hash_detail.h.
void RunProgram(const FastProgram& program, uint64_t* packed, uint64_t* odd_tail, uint64_t (&regs)[8]);

}  // namespace murn::mining::detail
