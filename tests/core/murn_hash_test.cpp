/*
 * Tests the MurnHash proof-of-work function: the program generator and opcode table, single
 * MurnHashVM instructions and fixed digests. It also checks that every supported variant matches
 * MurnHashReference on random, jump-edge and padding-edge inputs, whether hashed singly, in nonce
 * batches or across threads. The active variant is process-wide and set with SetMurnVariant, so
 * tests that switch it hold a VariantGuard. The batch tests treat bytes 76..79 of an 80-byte
 * header as the little-endian nonce, rewrite it with WriteU32LE and compare against single hashes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/block.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "core/murn_program.h"

namespace murn::mining {
namespace {

std::string Hex(const MurnDigest& d) { return HashToHex(d); }

// Puts the start-up variant back after a test switches.
struct VariantGuard {
  // The variant is captured when the guard is built, before the test switches anything.
  MurnVariant saved = ActiveMurnVariant();
  ~VariantGuard() { SetMurnVariant(saved); }
};

// The genesis header, written out field by field.
Bytes GenesisHeader() {
  Bytes h;
  AppendU32LE(h, 1);
  // Resizing to 36 appends 32 zero bytes after the 4-byte version.
  h.resize(36, 0);
  AppendBytes(h, *TryParseHex("ed5e60ab9b96fd55e9be539871a59e7378ae1bae9615d7fe87cf2bbf4d1dd203"));
  AppendU32LE(h, 1751328000);
  AppendU32LE(h, 0x1f00ffff);
  AppendU32LE(h, 97009);
  // The three words after the 32-byte root end the header at 80 bytes, with the nonce at offset
  // 76.
  return h;
}

Bytes RandomBytes(std::mt19937_64& rng, size_t n) {
  Bytes b(n);
  // Each byte is the low 8 bits of one 64-bit draw.
  for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

TEST(MurnProgram, GeneratorProgramAndOpcodeTable) {
  Xoshiro256 rng(0, 0);
  // Pins the generator's first output for seeds (0, 0).
  EXPECT_EQ(rng.Next(), 0xF3306E2C08F22A64ULL);

  // Every program is 256 instructions long, and the first is pinned field by field.
  const std::vector<MurnInstruction> p = GenerateProgram(0, 0);
  ASSERT_EQ(p.size(), 256u);
  EXPECT_EQ(p[0].opcode, 10);
  EXPECT_EQ(p[0].dst, 2);
  EXPECT_EQ(p[0].src, 2);
  EXPECT_EQ(p[0].shift, 8);
  EXPECT_EQ(p[0].imm, 4080037420u);
  for (const MurnInstruction& in : p) {
    // The 0x7FFE mask is the one that bounds memory indexes in the test below.
    EXPECT_EQ(in.mask, 0x7FFEu);
    EXPECT_LE(in.opcode, 18);
    EXPECT_LE(in.dst, 7);
    EXPECT_LE(in.src, 7);
    EXPECT_LE(in.shift, 63);
  }

  // The table maps each byte value 0..255 to an opcode 0..18.
  EXPECT_EQ(kOpcodeTable[154], 17);
  for (int k = 155; k <= 162; ++k) EXPECT_EQ(kOpcodeTable[k], 18) << k;
  EXPECT_EQ(kOpcodeTable[163], 0);
  for (int k = 250; k <= 255; ++k) EXPECT_EQ(kOpcodeTable[k], 10) << k;
  int share[19] = {};
  for (uint8_t op : kOpcodeTable) share[op]++;
  // The counts sum to 256. For example, opcode 0 takes 32 slots while opcodes 15 and 16 take 4
  // each.
  const int expect[19] = {32, 14, 32, 32, 8, 8, 8, 8, 16, 16, 22, 4, 8, 8, 8, 4, 4, 16, 8};
  for (int op = 0; op < 19; ++op) EXPECT_EQ(share[op], expect[op]) << op;
}

class ExecuteInstructionTest : public ::testing::Test {
 protected:
  MurnHashVM vm;
  void SetUp() override {
    // Memory words and registers all hold distinct values, so reading the wrong word or register
    // shows up in the result.
    for (uint32_t k = 0; k < kMemoryWords; ++k) vm.memory[k] = 0x1000000 + k;
    for (int k = 0; k < 8; ++k) vm.regs[k] = 100 + k;
  }
  static MurnInstruction Op(uint8_t opcode, uint8_t dst, uint8_t src, uint8_t shift = 0, uint32_t imm = 0) {
    MurnInstruction in;
    in.opcode = opcode;
    in.dst = dst;
    in.src = src;
    in.shift = shift;
    in.imm = imm;
    return in;
  }
  // ExecuteInstruction updates pc through its second argument. Run checks that the opcode left pc
  // at 0 and returns the destination register.
  uint64_t Run(const MurnInstruction& in, uint32_t pc = 0) {
    vm.ExecuteInstruction(in, pc);
    EXPECT_EQ(pc, 0u) << "only opcode 17 moves pc";
    return vm.regs[in.dst];
  }
};

TEST_F(ExecuteInstructionTest, Jumps) {
  struct Case {
    uint32_t pc;
    uint32_t imm;
    uint64_t a;
    uint8_t bit;
    uint32_t expect;
  } cases[] = {
      {249, 5, 1ULL << 40, 40, 254},  // next instruction run is 255
      {250, 5, 1ULL << 40, 40, 250},  // 250 + 5 + 1 = 256: stays
      {249, 5, 0, 40, 249},           // bit clear
      {10, 0x35, 1, 0, 15},           // only imm & 15 counts
      {0, 15, 1ULL << 63, 63, 15},
      {240, 15, 1ULL << 63, 63, 240},  // 240 + 15 + 1 = 256
      {239, 15, 1ULL << 63, 63, 254},
  };
  // Opcode 17 tests bit `shift` of regs[dst]. If the bit is set and imm & 15 is non-zero, it adds
  // imm & 15 to pc, but only when the result is at most 254, since pc + 1 runs next. So pc 249 + 5
  // = 254 jumps, while pc 250 + 5 = 255 stays at 250.
  for (const Case& c : cases) {
    vm.regs[3] = c.a;
    uint32_t pc = c.pc;
    const uint64_t before[8] = {vm.regs[0], vm.regs[1], vm.regs[2], vm.regs[3],
                                vm.regs[4], vm.regs[5], vm.regs[6], vm.regs[7]};
    vm.ExecuteInstruction(Op(17, 3, 5, c.bit, c.imm), pc);
    EXPECT_EQ(pc, c.expect) << "pc " << c.pc;
    // A jump writes no register, src included.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(vm.regs[k], before[k]);
  }
}

TEST_F(ExecuteInstructionTest, ArithmeticEdges) {
  vm.regs[1] = 1234567;
  // Opcode 7 divides by imm + 1, so imm 0 divides by 1 and imm 6 by 7.
  EXPECT_EQ(Run(Op(7, 1, 2, 0, 0)), 1234567u);  // divides by 1
  vm.regs[1] = 1000;
  EXPECT_EQ(Run(Op(7, 1, 2, 0, 6)), 1000u / 7);

  // A count of 128 masked with 63 is 0, so neither opcode moves any bits.
  for (uint8_t op : {8, 9}) {
    vm.regs[1] = 0x0123456789ABCDEFULL;
    vm.regs[2] = 128;  // & 63 = 0
    EXPECT_EQ(Run(Op(op, 1, 2)), 0x0123456789ABCDEFULL) << int(op);
  }
  vm.regs[1] = 1;
  vm.regs[2] = 4;
  // Opcode 8 rotates right by regs[src] & 63: 1 by 4 wraps to bit 60. Opcode 9 moves left by the
  // same count, giving 16.
  EXPECT_EQ(Run(Op(8, 1, 2)), 1ULL << 60);
  vm.regs[1] = 1;
  EXPECT_EQ(Run(Op(9, 1, 2)), 16u);

  vm.regs[4] = 1;
  // Opcode 16 rotates dst right by one bit whatever src holds, so 0x8000000000000003 becomes
  // 0xC000000000000001.
  EXPECT_EQ(Run(Op(16, 4, 0)), 1ULL << 63);
  vm.regs[4] = 0x8000000000000003ULL;
  EXPECT_EQ(Run(Op(16, 4, 0)), 0xC000000000000001ULL);

  vm.regs[5] = ~0ULL;
  vm.regs[6] = ~0ULL;
  EXPECT_EQ(Run(Op(5, 5, 6)), 0xFFFFFFFFFFFFFFFEULL);

  vm.regs[1] = 10;
  vm.regs[2] = 3;
  EXPECT_EQ(Run(Op(0, 1, 2, 7)), 10u + (3u << 3));  // shift & 3
  vm.regs[1] = 3;
  EXPECT_EQ(Run(Op(2, 1, 2)), 0u);
  vm.regs[1] = 2;
  EXPECT_EQ(Run(Op(2, 1, 2)), ~0ULL);
  vm.regs[1] = 5;
  vm.regs[2] = 7;
  // Opcode 13 is src plus dst times the constant, modulo 2^64.
  EXPECT_EQ(Run(Op(13, 1, 2)), 7 + 5 * 0x9E3779B97F4A7C15ULL);
}

TEST_F(ExecuteInstructionTest, SwapAndNoOps) {
  vm.regs[1] = 11;
  vm.regs[2] = 22;
  // Opcode 15 exchanges the two registers.
  Run(Op(15, 1, 2));
  EXPECT_EQ(vm.regs[1], 22u);
  EXPECT_EQ(vm.regs[2], 11u);

  const MurnHashVM before = vm;
  Run(Op(15, 3, 3));
  // A swap of a register with itself, and opcode values past 18 (19, 100, 255), change neither
  // registers nor memory.
  for (uint8_t op : {19, 100, 255}) Run(Op(op, 1, 2));
  EXPECT_EQ(vm.memory, before.memory);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(vm.regs[k], before.regs[k]);
}

TEST_F(ExecuteInstructionTest, MemoryUsesEvenWordFromOperandsBefore) {
  // (a ^ b) >> 3 = 0x12345 -> & 0x7FFE = 0x2344.
  const uint64_t a = 0x91A28, b = 0;
  const uint32_t i = 0x2344;
  ASSERT_EQ(((a ^ b) >> 3) & 0x7FFE, i);
  for (uint8_t op : {1, 4, 11, 14}) {
    // SetUp runs again so each opcode starts from fresh memory and registers.
    SetUp();
    vm.regs[1] = a;
    vm.regs[2] = b;
    vm.memory[i + 1] = 0xDEAD;  // the odd neighbour must not be read
    const uint64_t m = vm.memory[i];
    uint64_t expect = 0;
    // Per these expectations, 1 adds the word, 4 multiplies by it, 11 xors it, and 14 xors it
    // after rotating it right by a & 63.
    switch (op) {
      case 1: expect = a + m; break;
      case 4: expect = a * m; break;
      case 11: expect = a ^ m; break;
      case 14: expect = a ^ std::rotr(m, static_cast<int>(a & 63)); break;
    }
    EXPECT_EQ(Run(Op(op, 1, 2)), expect) << int(op);
  }

  // An odd (a ^ b) >> 3 still lands on the even word below it.
  SetUp();
  // (0x2345 << 3) | 7 shifted right by 3 is the odd 0x2345. The mask 0x7FFE clears bit 0, giving
  // 0x2344, and also keeps every index below 0x8000.
  const uint64_t odd = (0x2345ULL << 3) | 7;
  vm.regs[1] = odd;
  vm.regs[2] = 0;
  EXPECT_EQ(Run(Op(1, 1, 2)), odd + vm.memory[0x2344]);

  SetUp();
  vm.regs[1] = 0x1234;
  vm.regs[2] = 0xFFFF0;
  // The index comes from the operands as they were before the store, and the store changes neither
  // of them.
  const uint32_t j = static_cast<uint32_t>(((0x1234ULL ^ 0xFFFF0ULL) >> 3) & 0x7FFE);
  const MurnHashVM before = vm;
  // Opcode 18 stores regs[src] into that word. Restoring only that word and then comparing all of
  // memory shows nothing else was written.
  Run(Op(18, 1, 2));
  EXPECT_EQ(vm.memory[j], 0xFFFF0u);
  EXPECT_EQ(vm.regs[1], 0x1234u);
  EXPECT_EQ(vm.regs[2], 0xFFFF0u);
  vm.memory[j] = before.memory[j];
  EXPECT_EQ(vm.memory, before.memory);
}

TEST(MurnHash, Vectors) {
  VariantGuard guard;
  const Bytes zeros(80, 0);
  const Bytes genesis = GenesisHeader();
  ASSERT_EQ(genesis.size(), 80u);
  // The header is right: its block id is the known one.
  ASSERT_EQ(HashToHex(Hash256d(genesis)), "88b0b53fefe1de759d0656084dfcece89840e4d98914c9efb5a0213ce3f2983d");

  struct Case {
    Bytes input;
    const char* expect;
  } cases[] = {
      {zeros, "31fb38a342978fe9d3af26d088c2b16050b532cdb0893966b670577d50c82a05"},
      {Bytes{}, "656112aacb053683e8c14ab403dd5d65f98d23adcbbffed0cdcdc8a9099a5c4f"},
      {genesis, "8f8bba2142d6eb29dbeb22771b3746c19fa2056e6f1f16c2b050e851575a10c4"},
  };
  for (const Case& c : cases) {
    // The reference sets the expected digest. Each variant must then reproduce it through the
    // Bytes overload, the pointer overload and, for 80-byte input, a one-nonce batch.
    EXPECT_EQ(Hex(MurnHashReference(c.input)), c.expect);
    for (MurnVariant v : SupportedMurnVariants()) {
      ASSERT_TRUE(SetMurnVariant(v));
      EXPECT_EQ(Hex(MurnHash(c.input)), c.expect) << MurnVariantName(v);
      EXPECT_EQ(Hex(MurnHash(c.input.data(), c.input.size())), c.expect) << MurnVariantName(v);
      if (c.input.size() == 80) {
        MurnDigest out;
        // Starting the batch at the header's own nonce makes it hash the header unchanged.
        MurnHashNonces(c.input.data(), ReadU32LE(c.input.data() + 76), 1, &out);
        EXPECT_EQ(Hex(out), c.expect) << MurnVariantName(v);
      }
    }
  }
  // The block record serializes to the same header; its proof-of-work hash
  // and its block id are different functions of those bytes.
  const BlockHeader header = CreateGenesisBlock().header;
  ASSERT_EQ(header.Serialize(), genesis);
  EXPECT_NE(MurnHash(header.Serialize()), header.GetHash());
}

TEST(MurnHash, BestVariantIsActiveAtStart) {
  const std::vector<MurnVariant> supported = SupportedMurnVariants();
  ASSERT_FALSE(supported.empty());
  // Portable comes first in the list, and the last entry is expected to be the one active at
  // start-up.
  EXPECT_EQ(supported.front(), MurnVariant::kPortable);
  EXPECT_EQ(ActiveMurnVariant(), supported.back());
}

// Inputs whose programs sit on the jump boundary: an opcode 17 whose target is
// exactly 254 (runs 255 next) or one past it (no jump).
std::vector<Bytes> JumpEdgeInputs(std::mt19937_64& rng, size_t want) {
  std::vector<Bytes> out;
  // Rejection sampling: the number of draws varies, but the seed fixes it.
  while (out.size() < want) {
    Bytes in = RandomBytes(rng, 80);
    SHA256 sha;
    sha.update(in);
    const Bytes32 d = sha.digest();
    // The seeds are the two little-endian words at bytes 16..23 and 24..31 of the input's single
    // SHA-256.
    const auto p = GenerateProgram(ReadU64LE(d.data() + 16), ReadU64LE(d.data() + 24));
    bool edge = false;
    for (uint32_t pc = 0; pc < 256; ++pc)
      if (p[pc].opcode == 17 && pc + (p[pc].imm & 15) >= 254 && (p[pc].imm & 15) != 0) edge = true;
    if (edge) out.push_back(std::move(in));
  }
  return out;
}

// The inputs are split into shards that CTest runs side by side; every shard
// draws the same deterministic set and checks its own share of it.
class MurnHashShard : public ::testing::TestWithParam<size_t> {};
constexpr size_t kMurnHashShards = 4;

TEST_P(MurnHashShard, FastEqualsReferenceOnRandomInputs) {
  VariantGuard guard;
  // With a fixed seed every shard builds identical inputs, so the split by index covers each input
  // exactly once.
  std::mt19937_64 rng(0x6d75726e);
  std::vector<Bytes> inputs;
  // Random lengths from 0 to 200.
  for (int k = 0; k < 1200; ++k) inputs.push_back(RandomBytes(rng, rng() % 201));
  for (int k = 0; k < 800; ++k) inputs.push_back(RandomBytes(rng, 80));
  for (Bytes& b : JumpEdgeInputs(rng, 200)) inputs.push_back(std::move(b));
  // All-0xFF inputs at lengths around the 55/56-byte padding edge, the 64-byte block edge and the
  // 80-byte header size.
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 79, 81, 128}) inputs.push_back(Bytes(n, 0xFF));

  const std::vector<MurnVariant> variants = SupportedMurnVariants();
  // Shard s checks indexes s, s + 4, s + 8 and so on.
  for (size_t i = GetParam(); i < inputs.size(); i += kMurnHashShards) {
    const Bytes& in = inputs[i];
    const MurnDigest expect = MurnHashReference(in);
    for (MurnVariant v : variants) {
      SetMurnVariant(v);
      ASSERT_EQ(MurnHash(in), expect) << MurnVariantName(v) << " input " << BytesToHex(in);
    }
  }
}
INSTANTIATE_TEST_SUITE_P(MurnHash, MurnHashShard, ::testing::Range<size_t>(0, kMurnHashShards));

TEST(MurnHash, BatchEqualsSingleHashes) {
  VariantGuard guard;
  std::mt19937_64 rng(77);
  struct Case {
    uint32_t first;
    size_t count;
  } cases[] = {{0, 1}, {5, 3}, {1000, 7}, {123456, 9}, {0xFFFFFFFDu, 6}, {0xFFFFFFFFu, 2}, {42, 0}};
  for (MurnVariant v : SupportedMurnVariants()) {
    SetMurnVariant(v);
    for (const Case& c : cases) {
      Bytes header = RandomBytes(rng, 80);
      // One extra slot holds a sentinel so that a write past count is caught.
      std::vector<MurnDigest> out(c.count + 1);
      const MurnDigest sentinel{};
      out[c.count] = sentinel;
      MurnHashNonces(header.data(), c.first, c.count, out.data());
      EXPECT_EQ(out[c.count], sentinel) << "wrote past count";
      for (size_t k = 0; k < c.count; ++k) {
        // Writes nonce k at offset 76 and recomputes the single hash with the reference.
        WriteU32LE(header.data() + 76, c.first + static_cast<uint32_t>(k));
        ASSERT_EQ(out[k], MurnHashReference(header)) << MurnVariantName(v) << " nonce " << c.first + k;
      }
    }
  }
}

TEST(MurnHash, ThreadsGetTheirSingleThreadResults) {
  std::mt19937_64 rng(8);
  std::vector<Bytes> inputs;
  // Two inputs in every three are 80-byte headers, and every third has a random length below 150.
  for (int k = 0; k < 96; ++k) inputs.push_back(RandomBytes(rng, k % 3 ? 80 : rng() % 150));
  std::vector<MurnDigest> expect;
  // The expected digests are computed on this thread with whichever variant is active.
  for (const Bytes& in : inputs) expect.push_back(MurnHash(in));

  constexpr int kThreads = 8;
  std::vector<std::vector<MurnDigest>> got(kThreads);
  std::vector<std::vector<MurnDigest>> batch(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread walks an interleaved slice, three times over.
      for (int pass = 0; pass < 3; ++pass)
        for (size_t k = t; k < inputs.size(); k += kThreads) got[t].push_back(MurnHash(inputs[k]));
      batch[t].resize(5);
      // inputs[1] is 80 bytes long because 1 % 3 is non-zero, so it can act as a header. The nonce
      // ranges of neighbouring threads overlap.
      MurnHashNonces(inputs[1].data(), 1000 + t, 5, batch[t].data());
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    size_t n = 0;
    for (int pass = 0; pass < 3; ++pass)
      for (size_t k = t; k < inputs.size(); k += kThreads) EXPECT_EQ(got[t][n++], expect[k]) << t;
    Bytes header = inputs[1];
    for (uint32_t j = 0; j < 5; ++j) {
      WriteU32LE(header.data() + 76, 1000 + t + j);
      // Each batch is checked against single hashes only after all threads have joined.
      EXPECT_EQ(batch[t][j], MurnHash(header));
    }
  }
}

}  // namespace
}  // namespace murn::mining
