// The fast proof-of-work hash: the generator fill runs as eight jump-ahead
// segments on SIMD lanes (see murn_hash_detail.h), and the program runs from a
// pre-decoded fixed array against the packed memory.
#include <atomic>
#include <cstring>
#include <memory>

#include "core/hash.h"
#include "core/murn_hash.h"
#include "core/murn_hash_detail.h"

namespace murn::mining {
namespace {

using detail::FillFn;
using detail::kLanes;
using detail::PackedIndex;

// An instruction decoded once per hash. For opcode 0 `shift` already holds
// shift & 3, for opcode 7 `imm` holds the divisor imm | 1, and for opcode 17
// `jump` is the distance when the jump target stays within the program
// (that depends only on the position), otherwise 0.
struct DecodedInstr {
  uint8_t op;
  uint8_t dst;
  uint8_t src;
  uint8_t shift;
  uint32_t imm;
  uint32_t jump;
};

// Per-thread working state, allocated on the thread's first hash.
struct alignas(64) Workspace {
  uint64_t packed[detail::kPackedWords];
  uint64_t odd_tail[detail::kOddTailWords];
  DecodedInstr program[kProgramLength];
};

Workspace& ThreadWorkspace() {
  thread_local std::unique_ptr<Workspace> ws;
  if (!ws) ws.reset(new Workspace);
  return *ws;
}

bool CpuHas(MurnVariant v) {
#if defined(__x86_64__)
  switch (v) {
    case MurnVariant::kPortable: return true;
    case MurnVariant::kAvx2: return __builtin_cpu_supports("avx2");
    case MurnVariant::kAvx512: return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  return v == MurnVariant::kPortable;
#endif
}

FillFn FillFor(MurnVariant v) {
  if (!CpuHas(v)) return nullptr;
  switch (v) {
    case MurnVariant::kPortable: return &detail::FillPortable;
    case MurnVariant::kAvx2: return detail::FillAvx2();
    case MurnVariant::kAvx512: return detail::FillAvx512();
  }
  return nullptr;
}

struct Active {
  explicit Active(MurnVariant v) : variant(v), fill(FillFor(v)) {}
  std::atomic<MurnVariant> variant;
  std::atomic<FillFn> fill;
};

MurnVariant BestVariant() {
  for (MurnVariant v : {MurnVariant::kAvx512, MurnVariant::kAvx2})
    if (FillFor(v)) return v;
  return MurnVariant::kPortable;
}

Active& ActiveState() {
  static Active active(BestVariant());
  return active;
}

void DecodeProgram(uint64_t a, uint64_t b, DecodedInstr* program) {
  Xoshiro256 rng(a, b);
  for (uint32_t pc = 0; pc < kProgramLength; ++pc) {
    const uint64_t o = rng.Next();
    DecodedInstr& in = program[pc];
    in.op = kOpcodeTable[o & 0xFF];
    in.dst = static_cast<uint8_t>((o >> 8) & 7);
    in.src = static_cast<uint8_t>((o >> 16) & 7);
    in.shift = static_cast<uint8_t>((o >> 24) & 63);
    in.imm = static_cast<uint32_t>(o >> 32);
    in.jump = 0;
    if (in.op == 0) in.shift &= 3;
    if (in.op == 7) in.imm |= 1;
    if (in.op == 17 && pc + (in.imm & 15) + 1 <= 255) in.jump = in.imm & 15;
  }
}

void RunProgram(const DecodedInstr* program, uint64_t* mem, uint64_t* odd_tail, uint64_t (&r)[8]) {
  for (uint32_t round = 0; round < kRounds; ++round) {
    for (uint32_t pc = 0; pc < kProgramLength; ++pc) {
      const DecodedInstr in = program[pc];
      const uint64_t a = r[in.dst];
      const uint64_t b = r[in.src];
      const uint32_t i = PackedIndex(static_cast<uint32_t>((a ^ b) >> 3) & kMemoryMask);
      uint64_t& d = r[in.dst];
      switch (in.op) {
        case 0: d = a + (b << in.shift); break;
        case 1: d = a + mem[i]; break;
        case 2: d = a - b; break;
        case 3:
        case 6: d = a * b; break;
        case 4: d = a * mem[i]; break;
        case 5: d = static_cast<uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64); break;
        case 7: d = a / in.imm; break;
        case 8: d = std::rotr(a, static_cast<int>(b & 63)); break;
        case 9: d = std::rotl(a, static_cast<int>(b & 63)); break;
        case 10: d = a ^ b; break;
        case 11: d = a ^ mem[i]; break;
        case 12: d = (a + b) ^ std::rotr(a, 17); break;
        case 13: d = b + a * 0x9E3779B97F4A7C15ULL; break;
        case 14: d = a ^ std::rotr(mem[i], static_cast<int>(a & 63)); break;
        case 15:
          d = b;
          r[in.src] = a;
          break;
        case 16: d = ReverseBits64(a); break;
        case 17:
          if ((a >> in.shift) & 1) pc += in.jump;
          break;
        case 18: mem[i] = b; break;
        default: break;
      }
    }
    for (uint64_t v : r) {
      const uint32_t w = static_cast<uint32_t>(v >> 3) & 0x7FFF;
      if ((w & 1) == 0) {
        mem[PackedIndex(w)] ^= v;
      } else if (w > kTailStart) {
        odd_tail[(w - kTailStart) / 2] ^= v;
      }
      // Any other odd word is never read again.
    }
  }
}

MurnDigest HashFromSeed(const Bytes32& seed, Workspace& ws, FillFn fill) {
  const uint64_t w0 = ReadU64LE(seed.data()), w1 = ReadU64LE(seed.data() + 8);
  const uint64_t w2 = ReadU64LE(seed.data() + 16), w3 = ReadU64LE(seed.data() + 24);

  detail::LaneStates lanes;
  uint64_t s[4];
  std::memcpy(s, Xoshiro256(w0, w1).s, sizeof s);
  for (uint32_t lane = 0; lane < kLanes; ++lane) {
    for (int w = 0; w < 4; ++w) lanes[w][lane] = s[w];
    if (lane + 1 < kLanes) detail::JumpSegment(s, s);
  }
  fill(lanes, ws.packed, ws.odd_tail);

  // The registers continue the stream where the last segment ended.
  const uint64_t last[4] = {lanes[0][kLanes - 1], lanes[1][kLanes - 1], lanes[2][kLanes - 1],
                            lanes[3][kLanes - 1]};
  Xoshiro256 rest(last);
  uint64_t r[8];
  for (uint64_t& v : r) v = rest.Next();

  DecodeProgram(w2, w3, ws.program);
  RunProgram(ws.program, ws.packed, ws.odd_tail, r);

  uint8_t block[320];
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 8; ++b) block[8 * k + b] = static_cast<uint8_t>(r[k] >> (8 * b));
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t w = kTailStart + k;
    const uint64_t v = (w & 1) ? ws.odd_tail[k / 2] : ws.packed[PackedIndex(w)];
    for (int b = 0; b < 8; ++b) block[64 + 8 * k + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  const Bytes32 inner = Hash256d(block, sizeof block);
  return Hash256d(inner.data(), inner.size());
}

}  // namespace

MurnDigest MurnHash(const uint8_t* data, size_t len) {
  SHA256 sha;
  sha.update(data, len);
  return HashFromSeed(sha.digest(), ThreadWorkspace(), ActiveState().fill.load(std::memory_order_relaxed));
}

MurnDigest MurnHash(const std::vector<uint8_t>& data) { return MurnHash(data.data(), data.size()); }

void MurnHashNonces(const uint8_t* header80, uint32_t first_nonce, size_t count, MurnDigest* out) {
  if (count == 0) return;
  Workspace& ws = ThreadWorkspace();
  const FillFn fill = ActiveState().fill.load(std::memory_order_relaxed);
  // The nonce sits in the second SHA-256 block, so the first block's state is shared.
  SHA256 head;
  head.update(header80, 64);
  uint8_t tail[16];
  std::memcpy(tail, header80 + 64, 12);
  for (size_t k = 0; k < count; ++k) {
    WriteU32LE(tail + 12, first_nonce + static_cast<uint32_t>(k));
    SHA256 sha = head;
    sha.update(tail, sizeof tail);
    out[k] = HashFromSeed(sha.digest(), ws, fill);
  }
}

std::vector<MurnVariant> SupportedMurnVariants() {
  std::vector<MurnVariant> out;
  for (MurnVariant v : {MurnVariant::kPortable, MurnVariant::kAvx2, MurnVariant::kAvx512})
    if (FillFor(v)) out.push_back(v);
  return out;
}

MurnVariant ActiveMurnVariant() { return ActiveState().variant.load(); }

bool SetMurnVariant(MurnVariant v) {
  const FillFn fn = FillFor(v);
  if (!fn) return false;
  Active& a = ActiveState();
  a.fill.store(fn);
  a.variant.store(v);
  return true;
}

std::string_view MurnVariantName(MurnVariant v) {
  switch (v) {
    case MurnVariant::kPortable: return "portable";
    case MurnVariant::kAvx2: return "avx2";
    case MurnVariant::kAvx512: return "avx512";
  }
  return "unknown";
}

}  // namespace murn::mining
