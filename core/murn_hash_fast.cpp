// The fast proof-of-work hash: the generator fill runs as 16 jump-ahead
// segments on SIMD lanes (murn_hash_detail.h), and the program runs
// pre-decoded from a fixed array against the packed memory (murn_vm_fast.h).
#include <atomic>
#include <cstring>
#include <memory>

#include "core/hash.h"
#include "core/murn_hash.h"
#include "core/murn_hash_detail.h"
#include "core/murn_vm_fast.h"

namespace murn::mining {
namespace {

using detail::FillFn;
using detail::kSegments;
using detail::PackedIndex;

// Per-thread working state, allocated on the thread's first hash.
struct alignas(64) Workspace {
  // These are only the even words, 16,384 of them (128 KiB). As the first member of a
  // 64-byte-aligned struct, the array starts 64-byte aligned, which the fill functions' aligned
  // row stores need.
  uint64_t packed[detail::kPackedWords];
  uint64_t odd_tail[detail::kOddTailWords];
  detail::FastProgram program;
};

// The workspace sits on the heap behind a thread_local pointer, so each thread builds it once and
// frees it at thread exit. Two threads never share packed memory or a decoded program.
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

// This is null when the CPU lacks the variant or when FillAvx2 or FillAvx512 reports it was not
// built for this target.
FillFn FillFor(MurnVariant v) {
  if (!CpuHas(v)) return nullptr;
  switch (v) {
    case MurnVariant::kPortable: return &detail::FillPortable;
    case MurnVariant::kAvx2: return detail::FillAvx2();
    case MurnVariant::kAvx512: return detail::FillAvx512();
  }
  return nullptr;
}

// Both fields are atomic so that SetMurnVariant can switch variants while other threads hash.
// Hashing reads only fill.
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
  // This is built on first use, which the language makes thread-safe. It starts with AVX-512 if
  // usable, else AVX2, else portable.
  static Active active(BestVariant());
  return active;
}

MurnDigest HashFromSeed(const Bytes32& seed, Workspace& ws, FillFn fill) {
  const uint64_t w0 = ReadU64LE(seed.data()), w1 = ReadU64LE(seed.data() + 8);
  const uint64_t w2 = ReadU64LE(seed.data() + 16), w3 = ReadU64LE(seed.data() + 24);

  // Decoding first is a little faster: the program's stores do not have to
  // wait for lines the fill has just pushed out of the cache.
  detail::DecodeProgram(w2, w3, ws.program);

  // Segment seg starts from the seeded state jumped seg times, 2,048 steps each, so segment 3
  // begins at stream output 6,144. The jump after the last segment is skipped because nothing
  // would use it.
  detail::LaneStates lanes;
  uint64_t s[4];
  std::memcpy(s, Xoshiro256(w0, w1).s, sizeof s);
  for (uint32_t seg = 0; seg < kSegments; ++seg) {
    for (int w = 0; w < 4; ++w) lanes[w][seg] = s[w];
    if (seg + 1 < kSegments) detail::JumpSegment(s, s);
  }
  fill(lanes, ws.packed, ws.odd_tail);

  // The registers continue the stream where the last segment ended.
  const uint64_t last[4] = {lanes[0][kSegments - 1], lanes[1][kSegments - 1], lanes[2][kSegments - 1],
                            lanes[3][kSegments - 1]};
  Xoshiro256 rest(last);
  uint64_t r[8];
  // r gets stream outputs 32,768 to 32,775, the values the reference assigns to its registers
  // after filling memory.
  for (uint64_t& v : r) v = rest.Next();

  detail::RunProgram(ws.program, ws.packed, ws.odd_tail, r);

  uint8_t block[320];
  for (int k = 0; k < 8; ++k)
    for (int b = 0; b < 8; ++b) block[8 * k + b] = static_cast<uint8_t>(r[k] >> (8 * b));
  // Odd tail words come from odd_tail: k = 1 gives w = 32737 and odd_tail[0], and k = 31 gives w =
  // 32767 and odd_tail[15]. Even words are read from their packed position.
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
  // An empty call returns before any workspace is allocated.
  if (count == 0) return;
  Workspace& ws = ThreadWorkspace();
  const FillFn fill = ActiveState().fill.load(std::memory_order_relaxed);
  // The nonce sits in the second SHA-256 block, so the first block's state is shared.
  SHA256 head;
  // Bytes 0-63 fill exactly one SHA-256 block. The remaining 16 bytes are header bytes 64-75 plus
  // the 4-byte nonce.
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
  // fill is stored before variant, so a thread that sees the new variant and then loads fill gets
  // the new function.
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
