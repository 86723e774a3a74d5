// The proof-of-work hash. A pure function of its input bytes, normally the
// 80-byte block header; any length is accepted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace murn::mining {

using MurnDigest = std::array<uint8_t, 32>;

// The fast implementation used by the node: proof-of-work checks, block
// assembly, the mining loop and co-mining all call these. Thread-safe; each
// thread keeps its own working memory, allocated on its first hash.
MurnDigest MurnHash(const uint8_t* data, size_t len);
MurnDigest MurnHash(const std::vector<uint8_t>& data);

// Hashes `count` consecutive nonces (wrapping modulo 2^32) of one header: out[k]
// is MurnHash of header80 with first_nonce + k written little-endian at bytes
// 76-79. `out` must hold `count` digests.
void MurnHashNonces(const uint8_t* header80, uint32_t first_nonce, size_t count, MurnDigest* out);

// The plain scalar construction, kept as the yardstick for tests and
// benchmarks. Allocates its memory on every call; nothing in the node uses it.
MurnDigest MurnHashReference(const uint8_t* data, size_t len);
MurnDigest MurnHashReference(const std::vector<uint8_t>& data);

// Generator fill variants of the fast path. The best one the CPU supports is
// chosen at start; tests and benchmarks may switch between supported ones.
enum class MurnVariant { kPortable, kAvx2, kAvx512 };
std::vector<MurnVariant> SupportedMurnVariants();
MurnVariant ActiveMurnVariant();
// Answers false, changing nothing, when the CPU lacks the variant.
bool SetMurnVariant(MurnVariant v);
std::string_view MurnVariantName(MurnVariant v);

}  // namespace murn::mining
