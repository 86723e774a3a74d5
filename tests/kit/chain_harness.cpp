/*
 * Runs a chain for tests. ChainHarness owns a Blockchain whose rules read the harness clock and
 * write into its capture streams. It makes blocks with the kit miner and mines them through
 * Accept, throwing with the captured error text on refusal. CaptureStream collects stream output
 * under a mutex while a test peeks at it or takes it. StateDigest hashes the chain's full state
 * text into one hex string for comparing chains.
 */
#include "kit/chain_harness.h"

#include <algorithm>
#include <shared_mutex>
#include <stdexcept>

#include "core/hex.h"
#include "core/network_config.h"
#include "core/sha256.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn::kit {

// An end-of-file marker is returned without being stored.
CaptureStream::Buf::int_type CaptureStream::Buf::overflow(int_type ch) {
  if (ch != traits_type::eof()) {
    std::lock_guard lk(mu);
    text.push_back(static_cast<char>(ch));
  }
  return ch;
}

std::streamsize CaptureStream::Buf::xsputn(const char* s, std::streamsize n) {
  std::lock_guard lk(mu);
  text.append(s, static_cast<size_t>(n));
  return n;
}

// Swapping under the lock empties the buffer, so later writes start afresh. Peek copies the text
// instead and leaves it in place.
std::string CaptureStream::Take() {
  std::lock_guard lk(buf_.mu);
  std::string t;
  t.swap(buf_.text);
  return t;
}

std::string CaptureStream::Peek() {
  std::lock_guard lk(buf_.mu);
  return buf_.text;
}

namespace {

ChainRules KitRules(ChainHarness& h, KitNet net, CheckpointTable checkpoints, uint64_t undo_window,
                    size_t sig_workers) {
  ChainRules r = ChainRules::ForNetwork(net == KitNet::Regtest ? RegtestConfig() : MainnetConfig());
  // The clock reads the harness's now by reference, so the chain must not outlive the harness.
  // Tests move time by storing to now.
  r.clock = [&h] { return h.now.load(); };
  r.checkpoints = std::move(checkpoints);
  r.err = &h.err;
  r.out = &h.out;
  r.undo_window = undo_window;
  r.sig_check_workers = sig_workers;
  return r;
}

}  // namespace

ChainHarness::ChainHarness(KitNet n, CheckpointTable checkpoints, uint64_t undo_window, size_t sig_workers)
    : net(n), miner(TestKey(0)), chain(KitRules(*this, n, std::move(checkpoints), undo_window, sig_workers)) {}

void ChainHarness::InsertGenesis() {
  if (!chain.AddBlockDirect(CreateGenesisBlock(), true, false)) {
    throw std::runtime_error("genesis refused: " + err.Peek());
  }
}

Block ChainHarness::Make(BlockPlan plan) {
  // With DefaultSkipPow every block is made without a nonce search. Mine passes the same switch to
  // Accept.
  if (DefaultSkipPow()) plan.skip_pow = true;
  if (plan.miner_script.empty()) plan.miner_script = miner.GetP2PKHScript();
  return MakeBlock(chain, plan);
}

Block ChainHarness::Mine(BlockPlan plan) {
  Block b = Make(plan);
  const BlockVerdict v = Accept(b, AcceptOptions{DefaultSkipPow() || plan.skip_pow, false, false});
  if (!v.accepted) {
    throw std::runtime_error("kit block at height " + std::to_string(b.height) + " refused (" +
                             std::string(RejectReasonText(v.reason)) + "): " + err.Peek());
  }
  return b;
}

void ChainHarness::MineBlocks(size_t n) {
  for (size_t i = 0; i < n; ++i) Mine();
}

UTXO ChainHarness::MinerCoin(uint64_t height) const {
  const Block b = chain.GetBlock(height);
  const auto& cb = b.transactions.at(0);
  // The last coinbase output, the miner's share under SplitCoinbase.
  return CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), height);
}

namespace {

class Digest {
 public:
  void Add(const void* p, size_t n) {
    if (n) sha_.update(static_cast<const uint8_t*>(p), n);
  }
  // The length prefix keeps "ab"+"c" and "a"+"bc" from hashing alike.
  void Add(const std::string& s) {
    AddU64(s.size());
    Add(s.data(), s.size());
  }
  void Add(const Bytes& b) {
    AddU64(b.size());
    Add(b.data(), b.size());
  }
  void AddU64(uint64_t v) {
    Bytes t;
    AppendU64LE(t, v);
    Add(t.data(), t.size());
  }
  std::string Hex() { return HashToHex(sha_.digest()); }

 private:
  SHA256 sha_;
};


}  // namespace

std::string StateDigest(const Blockchain& c) {
  Digest d;
  // All four parts of the state text go into the digest.
  d.Add(c.StateText(Blockchain::StateParts{true, true, true, true}));
  return d.Hex();
}

}  // namespace murn::kit
