/*
 * Turns two seed words into a 256-instruction program and runs one instruction at a time against
 * the VM's registers and memory. GenerateProgram slices each generator output into the fields, and
 * ExecuteInstruction reads both operands before writing, so dst and src may name one register.
 */
#include "core/murn_program.h"

namespace murn::mining {

// By the weights' running totals, opcode 17 holds bytes 139-154 and opcode 18 holds bytes 155-162.
// Byte 163 repeats byte 0, and byte 255 repeats byte 92, which lies inside opcode 10's run of
// 87-102.
static_assert(kOpcodeTable[154] == 17 && kOpcodeTable[155] == 18 && kOpcodeTable[162] == 18);
static_assert(kOpcodeTable[163] == 0 && kOpcodeTable[255] == 10);

std::vector<MurnInstruction> GenerateProgram(uint64_t a, uint64_t b) {
  Xoshiro256 rng(a, b);
  std::vector<MurnInstruction> program(kProgramLength);
  for (MurnInstruction& in : program) {
    uint64_t o = rng.Next();
    in.opcode = kOpcodeTable[o & 0xFF];
    in.dst = static_cast<uint8_t>((o >> 8) & 7);
    in.src = static_cast<uint8_t>((o >> 16) & 7);
    in.shift = static_cast<uint8_t>((o >> 24) & 63);
    in.imm = static_cast<uint32_t>(o >> 32);
    in.mask = kMemoryMask;
  }
  return program;
}

void MurnHashVM::ExecuteInstruction(const MurnInstruction& instr, uint32_t& pc) {
  // Registers are taken modulo 8 so a hand-built record cannot index past them.
  uint64_t& rd = regs[instr.dst & 7];
  uint64_t& rs = regs[instr.src & 7];
  const uint64_t a = rd;
  const uint64_t b = rs;
  // Under the default mask the index is even, so generated programs touch only even words.
  const uint32_t i = static_cast<uint32_t>((a ^ b) >> 3) & instr.mask & 0x7FFF;
  switch (instr.opcode) {
    case 0: rd = a + (b << (instr.shift & 3)); break;
    case 1: rd = a + memory[i]; break;
    case 2: rd = a - b; break;
    case 3: rd = a * b; break;
    case 4: rd = a * memory[i]; break;
    case 5: rd = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64); break;
    case 6: rd = a * b; break;
    case 7: rd = a / (uint64_t{instr.imm} | 1); break;
    case 8: rd = std::rotr(a, static_cast<int>(b & 63)); break;
    case 9: rd = std::rotl(a, static_cast<int>(b & 63)); break;
    case 10: rd = a ^ b; break;
    case 11: rd = a ^ memory[i]; break;
    case 12: rd = (a + b) ^ std::rotr(a, 17); break;
    case 13: rd = b + a * 0x9E3779B97F4A7C15ULL; break;
    case 14: rd = a ^ std::rotr(memory[i], static_cast<int>(a & 63)); break;
    // When dst equals src, both references name one register, and it ends up holding a.
    case 15:
      rd = b;
      rs = a;
      break;
    case 16: rd = ReverseBits64(a); break;
    case 17:
      if ((a >> (instr.shift & 63)) & 1) {
        // Example: at pc = 250 with imm & 15 = 4, the jump lands on 254 and 255 runs next. With 5
        // it would land on 255, which fails the test, so pc stays where it is.
        uint32_t n = pc + (instr.imm & 15);
        if (n + 1 <= 255) pc = n;
      }
      break;
    case 18: memory[i] = b; break;
    default: break;
  }
}

}  // namespace murn::mining
