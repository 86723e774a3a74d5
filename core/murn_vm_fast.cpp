// Runs a program with one handler call per position. The 256 positions of a
// round are unrolled, so each has its own indirect call; since the program is
// the same in all eight rounds, the CPU predicts every position's handler
// from the second round on. A single dispatch branch for all positions would
// mispredict on most instructions.
#include "core/murn_vm_fast.h"

#include <utility>

#include "core/murn_hash_detail.h"

namespace murn::mining::detail {

struct FastVm {
  uint64_t r[8];
  uint64_t* mem;
  // Positions before this one are skipped: a jump was taken over them.
  uint32_t resume;
};

namespace {

template <typename Body>
[[gnu::always_inline]] inline void WithOperands(FastVm& vm, const FastInstr& in, Body body) {
  const uint64_t a = vm.r[in.dst];
  const uint64_t b = vm.r[in.src];
  body(a, b, vm.r[in.dst]);
}

inline uint64_t& Word(FastVm& vm, uint64_t a, uint64_t b) {
  return vm.mem[PackedIndex(static_cast<uint32_t>((a ^ b) >> 3) & kMemoryMask)];
}

#define MURN_OP(name, ...)                                                  \
  void name(FastVm& vm, const FastInstr& in) {                              \
    WithOperands(vm, in, [&](uint64_t a, uint64_t b, uint64_t& d) {         \
      (void)a;                                                              \
      (void)b;                                                              \
      (void)d;                                                              \
      __VA_ARGS__;                                                          \
    });                                                                     \
  }

MURN_OP(Op0, d = a + (b << in.shift))
MURN_OP(Op1, d = a + Word(vm, a, b))
MURN_OP(Op2, d = a - b)
MURN_OP(Op3, d = a * b)  // also opcode 6
MURN_OP(Op4, d = a * Word(vm, a, b))
MURN_OP(Op5, d = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64))
MURN_OP(Op7, d = a / in.imm)
MURN_OP(Op8, d = std::rotr(a, static_cast<int>(b & 63)))
MURN_OP(Op9, d = std::rotl(a, static_cast<int>(b & 63)))
MURN_OP(Op10, d = a ^ b)
MURN_OP(Op11, d = a ^ Word(vm, a, b))
MURN_OP(Op12, d = (a + b) ^ std::rotr(a, 17))
MURN_OP(Op13, d = b + a * 0x9E3779B97F4A7C15ULL)
MURN_OP(Op14, d = a ^ std::rotr(Word(vm, a, b), static_cast<int>(a & 63)))
MURN_OP(Op15, d = b; vm.r[in.src] = a)
MURN_OP(Op16, d = ReverseBits64(a))
MURN_OP(Op17, if ((a >> in.shift) & 1) vm.resume = in.resume)
MURN_OP(Op18, Word(vm, a, b) = b)

#undef MURN_OP

using Handler = void (*)(FastVm&, const FastInstr&);
constexpr Handler kHandlers[19] = {Op0, Op1,  Op2,  Op3,  Op4,  Op5,  Op3,  Op7,  Op8, Op9,
                                   Op10, Op11, Op12, Op13, Op14, Op15, Op16, Op17, Op18};

template <uint32_t P>
[[gnu::always_inline]] inline void At(const FastProgram& program, FastVm& vm) {
  if (P >= vm.resume) program.code[P].run(vm, program.code[P]);
}

template <uint32_t... P>
void Round(std::integer_sequence<uint32_t, P...>, const FastProgram& program, FastVm& vm) {
  vm.resume = 0;
  (At<P>(program, vm), ...);
}

}  // namespace

void DecodeProgram(uint64_t a, uint64_t b, FastProgram& program) {
  Xoshiro256 rng(a, b);
  for (uint32_t pc = 0; pc < kProgramLength; ++pc) {
    const uint64_t o = rng.Next();
    const uint8_t op = kOpcodeTable[o & 0xFF];
    FastInstr& in = program.code[pc];
    in.run = kHandlers[op];
    in.dst = static_cast<uint8_t>((o >> 8) & 7);
    in.src = static_cast<uint8_t>((o >> 16) & 7);
    in.shift = static_cast<uint8_t>((o >> 24) & 63);
    in.imm = static_cast<uint32_t>(o >> 32);
    in.resume = pc + 1;
    if (op == 0) in.shift &= 3;
    if (op == 7) in.imm |= 1;
    // A jump lands on n = pc + (imm & 15) only while n + 1 <= 255; the
    // instruction after the landing one runs next.
    if (op == 17 && pc + (in.imm & 15) + 1 <= 255) in.resume = pc + (in.imm & 15) + 1;
  }
}

void RunProgram(const FastProgram& program, uint64_t* packed, uint64_t* odd_tail, uint64_t (&regs)[8]) {
  FastVm vm;
  for (int k = 0; k < 8; ++k) vm.r[k] = regs[k];
  vm.mem = packed;
  for (uint32_t round = 0; round < kRounds; ++round) {
    Round(std::make_integer_sequence<uint32_t, kProgramLength>{}, program, vm);
    for (uint64_t v : vm.r) {
      const uint32_t w = static_cast<uint32_t>(v >> 3) & 0x7FFF;
      if ((w & 1) == 0) {
        packed[PackedIndex(w)] ^= v;
      } else if (w > kTailStart) {
        odd_tail[(w - kTailStart) / 2] ^= v;
      }
      // Any other odd word is never read again.
    }
  }
  for (int k = 0; k < 8; ++k) regs[k] = vm.r[k];
}

}  // namespace murn::mining::detail
