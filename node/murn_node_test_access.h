// What tests and benchmarks do to a node that its own functions do not
// offer: set its flags directly, read the ledger mark the commit road
// keeps, the mining set-up and the peer-port override, and replace the
// pause in which co-miners' shares arrive.
#pragma once

#include <functional>
#include <utility>

#include "node/murn_node.h"

namespace murn {

class MurnNodeTestAccess {
 public:
  explicit MurnNodeTestAccess(MurnNode& node) : n_(node) {}

  void SetRunning(bool on) { n_.running_ = on; }
  void SetMining(bool on) { n_.mining_ = on; }
  // The node's flag alone, not the peer server's.
  void SetSynced(bool on) { n_.synced_ = on; }
  void SetPersistFailed(bool on) { n_.persist_failed_ = on; }

  const RealKeyPair& MinerKey() const { return n_.miner_key_; }
  uint32_t FixedBits() const { return n_.fixed_bits_; }
  uint16_t P2PPortOverride() const { return n_.p2p_port_override_; }
  bool MiningThreadStarted() const { return n_.mining_thread_.joinable(); }

  // Written by the commit callback; read once the commits a test made
  // have returned.
  uint64_t LedgerHeight() const { return n_.ledger_height_; }
  const Bytes32& LedgerHash() const { return n_.ledger_hash_; }
  uint64_t LedgerSupply() const { return n_.ledger_supply_; }

  // Before the mining thread starts.
  void SetComineWait(std::function<void(const Block& found)> wait) { n_.comine_wait_ = std::move(wait); }

 private:
  MurnNode& n_;
};

}  // namespace murn
