// Building blocks of the proof-of-work hash: the seeded generator, the
// instruction record, the program generator and the virtual machine that runs
// one instruction. Every constant, order and mask here is consensus.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace murn::mining {

inline constexpr uint32_t kMemoryWords = 32768;  // 256 KiB of u64
inline constexpr uint32_t kProgramLength = 256;
inline constexpr uint32_t kRounds = 8;
inline constexpr uint32_t kDiscardedOutputs = 20;
inline constexpr uint32_t kMemoryMask = 0x7FFE;  // even words only
// The 32 words that enter the final digest: memory[32736 .. 32767].
inline constexpr uint32_t kTailStart = kMemoryWords - 32;

struct MurnInstruction {
  uint8_t opcode = 0;
  uint8_t dst = 0;
  uint8_t src = 0;
  uint8_t shift = 0;
  uint32_t imm = 0;
  uint32_t mask = kMemoryMask;
};

// Weight of each of the 19 opcodes in the opcode table (sum 163).
inline constexpr std::array<uint8_t, 19> OP_WEIGHTS = {16, 7, 16, 16, 4, 4, 4, 4, 8, 8,
                                                       16, 4, 8, 8, 8, 4, 4, 16, 8};

// Byte -> opcode. Opcodes fill runs as long as their weight; entries from 163
// on repeat the table from its start.
constexpr std::array<uint8_t, 256> BuildOpcodeTable() {
  std::array<uint8_t, 256> t{};
  uint32_t k = 0;
  for (uint32_t op = 0; op < OP_WEIGHTS.size(); ++op)
    for (uint32_t w = 0; w < OP_WEIGHTS[op]; ++w) t[k++] = static_cast<uint8_t>(op);
  for (; k < 256; ++k) t[k] = t[k - 163];
  return t;
}
inline constexpr std::array<uint8_t, 256> kOpcodeTable = BuildOpcodeTable();

// xoshiro256** with the seeding of this hash.
struct Xoshiro256 {
  uint64_t s[4];

  // Seeds from (a, b) and discards the first 20 outputs.
  Xoshiro256(uint64_t a, uint64_t b) {
    s[0] = a;
    s[1] = b ^ 0x9E3779B97F4A7C15ULL;
    s[2] = a ^ 0x6C62272E07BB0142ULL;
    s[3] = b ^ 0x62B821756295C58DULL;
    for (uint32_t i = 0; i < kDiscardedOutputs; ++i) Next();
  }
  // Continues from a state as it is, without seeding or discarding.
  explicit Xoshiro256(const uint64_t state[4]) : s{state[0], state[1], state[2], state[3]} {}

  uint64_t Next() {
    uint64_t out = std::rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return out;
  }
};

// Bit 0 becomes bit 63.
constexpr uint64_t ReverseBits64(uint64_t x) {
  x = ((x >> 1) & 0x5555555555555555ULL) | ((x & 0x5555555555555555ULL) << 1);
  x = ((x >> 2) & 0x3333333333333333ULL) | ((x & 0x3333333333333333ULL) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0FULL) | ((x & 0x0F0F0F0F0F0F0F0FULL) << 4);
  x = ((x >> 8) & 0x00FF00FF00FF00FFULL) | ((x & 0x00FF00FF00FF00FFULL) << 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFULL) | ((x & 0x0000FFFF0000FFFFULL) << 16);
  return (x >> 32) | (x << 32);
}

std::vector<MurnInstruction> GenerateProgram(uint64_t a, uint64_t b);

struct MurnHashVM {
  std::vector<uint64_t> memory = std::vector<uint64_t>(kMemoryWords, 0);
  uint64_t regs[8] = {};

  // Runs one instruction. Only opcode 17 moves pc; the caller advances it by
  // one afterwards as for every instruction.
  void ExecuteInstruction(const MurnInstruction& instr, uint32_t& pc);
};

}  // namespace murn::mining
