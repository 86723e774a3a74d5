// A started regression-test node for the main-loop tests, with helpers that
// fund keys and register validators on it.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/main_loop.h"
#include "core/address.h"
#include "core/hash.h"
#include "core/hex.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/scratch_dir.h"
#include "node/node_kit.h"

namespace murn::looptest {

// Main-network key n of the kit, as the endorser sees its keys.
inline RealKeyPair Key(uint32_t n) { return kit::TestKey(n, false); }
inline Bytes OwnScript(const RealKeyPair& k) { return P2PKHScript(Hash160Compute(k.pubkey.data(), k.pubkey.size())); }
inline std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }

struct LoopNode {
  kit::ScratchDir dir{"murn-loop"};
  kit::TestNode node;
  std::ostringstream out;
  std::ostringstream err;

  explicit LoopNode(NetworkConfig config = RegtestConfig()) : node(dir.path(), config) { node.Start(); }
  MurnNode& n() { return node.node(); }

  // A block whose coinbase pays the key (after the vault's tenth).
  Block Pay(const RealKeyPair& k) {
    kit::BlockPlan plan;
    plan.miner_script = OwnScript(k);
    return nodetest::Mine(n(), plan);
  }
  // A block paying anyone else.
  Block Empty() { return Pay(Key(90)); }
  // A block carrying the given transactions.
  Block With(std::vector<Transaction> txs) {
    kit::BlockPlan plan;
    plan.miner_script = OwnScript(Key(90));
    plan.txs = std::move(txs);
    return nodetest::Mine(n(), plan);
  }
  void Register(const RealKeyPair& k) {
    std::lock_guard<std::mutex> lock(n().Validators().mutex_);
    n().Validators().validators_[PubHex(k)] = ValidatorRecord{PubHex(k), PubKeyToAddress(k.pubkey, false), 1, true};
  }

  cli::MainLoopContext Context(bool mining, const RealKeyPair& miner = Key(1)) {
    cli::MainLoopContext ctx;
    ctx.regtest = true;
    ctx.mining = mining;
    ctx.network_port = 28333;
    ctx.miner_key = miner;
    ctx.out = &out;
    ctx.err = &err;
    return ctx;
  }
};

}  // namespace murn::looptest
