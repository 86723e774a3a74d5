// A chain with test rules: regression-test or main-like difficulty, an
// injected clock, captured log streams, and helpers to grow it.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/keys.h"
#include "kit/block_maker.h"

namespace murn::kit {

// An output stream that many threads may write; the text is collected.
class CaptureStream : public std::ostream {
 public:
  CaptureStream() : std::ostream(&buf_) {}
  std::string Take();
  std::string Peek();

 private:
  class Buf : public std::streambuf {
   public:
    std::mutex mu;
    std::string text;

   protected:
    int_type overflow(int_type ch) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
  };
  Buf buf_;
};

enum class KitNet {
  Regtest,   // fixed bits 0x207fffff: a nonce is found in a few hashes
  MainLike,  // retargeting from the genesis bits; blocks are made with skip_pow
};

class ChainHarness {
 public:
  // Genesis time + 1,000,000 s: room for long chains of 60 s blocks.
  static constexpr uint64_t kStartClock = 1751328000 + 1'000'000;

  explicit ChainHarness(KitNet net = KitNet::Regtest, CheckpointTable checkpoints = {},
                        uint64_t undo_window = ChainRules().undo_window,
                        size_t sig_workers = ChainRules::DefaultSigCheckWorkers());

  std::atomic<uint64_t> now{kStartClock};
  CaptureStream err;
  CaptureStream out;
  const KitNet net;
  // Pays every kit-made coinbase unless a plan says otherwise.
  const RealKeyPair miner;
  Blockchain chain;

  BlockVerdict Accept(const Block& block, AcceptOptions opts = {}) { return chain.AcceptBlock(block, opts); }
  // The genesis block, inserted as the node does at start (no proof of work).
  void InsertGenesis();
  // Whether blocks are made and accepted without proof of work by default.
  bool DefaultSkipPow() const { return net == KitNet::MainLike; }
  // Makes a block on the BlockPlan's parent and accepts it; throws
  // std::runtime_error with the captured reject line when it is refused.
  Block Mine(BlockPlan plan = {});
  Block Mine(std::vector<Transaction> txs) {
    BlockPlan s;
    s.txs = std::move(txs);
    return Mine(std::move(s));
  }
  // Extends the tip by n empty blocks.
  void MineBlocks(size_t n);
  // Blocks made on the chain's rules, not accepted.
  Block Make(BlockPlan plan = {});

  // The miner's coinbase output of an active block (the split's last output).
  UTXO MinerCoin(uint64_t height) const;
};

// Digest of every member of the chain state, for "nothing changed" checks.
std::string StateDigest(const Blockchain& chain);

}  // namespace murn::kit
