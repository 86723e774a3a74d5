// Arbitrary bytes decoded as a block and offered to a small regression-test
// chain without proof of work. Nothing crashes, a refusal leaves the chain
// state exactly as it was (a refusal after registration only adds the
// block to the index and the side store), and a refusal condemns the hash
// exactly when its reason does and the body is the one the header commits
// to: the root matches and no id repeats.
//
// Input: one flag byte, then the block's byte form. Flags: bit 0 points the
// block at the current tip, bit 1 recomputes its Merkle root, bit 2 skips
// the transaction checks, bit 3 marks it replayed.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "core/block.h"
#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/fuzz_chain.h"

namespace {

std::unique_ptr<murn::kit::ChainHarness> g_chain;
int g_accepted = 0;

murn::kit::ChainHarness& Chain() {
  // Rebuilt now and then, so that accepted blocks do not pile up.
  if (!g_chain || g_accepted >= 16) {
    g_chain = murn::kit::MakeFuzzChain();
    g_accepted = 0;
  }
  return *g_chain;
}

bool BodyCommitted(const murn::Block& block) {
  if (murn::ComputeMerkleRoot(block.transactions) != block.header.merkle_root) return false;
  std::unordered_set<std::string> ids;
  for (const auto& tx : block.transactions) {
    if (!ids.insert(murn::HashToHex(tx.GetTxID())).second) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  murn::Block block;
  if (murn::Block::Deserialize(data + 1, size - 1, 0, block) == 0) return 0;
  murn::kit::ChainHarness& h = Chain();
  if (flags & 1) block.header.prev_hash = h.chain.Tip().header.GetHash();
  if (flags & 2) block.header.merkle_root = murn::ComputeMerkleRoot(block.transactions);

  const std::string before = murn::kit::StateDigest(h.chain);
  const size_t index_before = h.chain.Counts().registered;
  const murn::AcceptOptions opts{true, (flags & 4) != 0, (flags & 8) != 0};
  const murn::BlockVerdict v = h.Accept(block, opts);
  h.err.Take();
  if (v.condemns_hash != (!v.accepted && murn::CondemnsHash(v.reason) && BodyCommitted(block))) std::abort();
  if (v.accepted) {
    ++g_accepted;
    return 0;
  }
  const bool registered = v.reason == murn::RejectReason::ReorgFailed ||
                          v.reason == murn::RejectReason::LateCoinbaseOutput;
  if (registered) {
    if (h.chain.Counts().registered != index_before + 1) std::abort();
    g_chain.reset();  // the state moved on; start clean
    return 0;
  }
  if (murn::kit::StateDigest(h.chain) != before) std::abort();
  return 0;
}
