// The straightforward build of the hash: one generator stream into a full
// memory, the generated program in a plain interpreter loop.
#include "core/hash.h"
#include "core/murn_hash.h"
#include "core/murn_program.h"

namespace murn::mining {

MurnDigest MurnHashReference(const uint8_t* data, size_t len) {
  SHA256 sha;
  sha.update(data, len);
  const Bytes32 d = sha.digest();
  const uint64_t w0 = ReadU64LE(d.data()), w1 = ReadU64LE(d.data() + 8);
  const uint64_t w2 = ReadU64LE(d.data() + 16), w3 = ReadU64LE(d.data() + 24);

  MurnHashVM vm;
  Xoshiro256 rng(w0, w1);
  // Memory takes the first 32,768 stream outputs and the registers take the next eight, the order
  // the fast path reproduces with its segments.
  for (uint64_t& word : vm.memory) word = rng.Next();
  for (uint64_t& r : vm.regs) r = rng.Next();

  const std::vector<MurnInstruction> program = GenerateProgram(w2, w3);
  for (uint32_t round = 0; round < kRounds; ++round) {
    // ExecuteInstruction may move pc forward for a taken jump. The loop's increment then runs the
    // instruction after the landing one.
    for (uint32_t pc = 0; pc <= 255; ++pc) vm.ExecuteInstruction(program[pc], pc);
    // Unlike program addresses, this index can be odd. Each register's value XORs into the word it
    // selects.
    for (uint64_t r : vm.regs) vm.memory[(r >> 3) & 0x7FFF] ^= r;
  }

  Bytes block;
  block.reserve(320);
  for (uint64_t r : vm.regs) AppendU64LE(block, r);
  for (uint32_t k = kTailStart; k < kMemoryWords; ++k) AppendU64LE(block, vm.memory[k]);
  const Bytes32 inner = Hash256d(block);
  return Hash256d(inner.data(), inner.size());
}

MurnDigest MurnHashReference(const std::vector<uint8_t>& data) {
  return MurnHashReference(data.data(), data.size());
}

}  // namespace murn::mining
