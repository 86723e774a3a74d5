// Helpers of the node tests: blocks made on a node's chain, store dumps and
// a text form of the three rebuilt ledgers.
#pragma once

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "core/murn_hash.h"
#include "kit/block_maker.h"
#include "node/murn_node.h"

namespace murn::nodetest {

// A block on the node's tip (or the BlockPlan's parent), accepted without proof
// of work; throws when the chain refuses it. A branch switch re-checks the
// proof of work of the blocks it connects, so a side branch made this way
// never becomes active.
inline Block Mine(MurnNode& n, kit::BlockPlan plan = {}) {
  plan.skip_pow = true;
  Block b = kit::MakeBlock(n.Chain(), plan);
  const BlockVerdict v = n.Chain().AcceptBlock(b, AcceptOptions{true, false, false});
  if (!v.accepted) throw std::runtime_error("block at height " + std::to_string(b.height) + " refused");
  return b;
}

inline void MineBlocks(MurnNode& n, size_t count) {
  for (size_t i = 0; i < count; ++i) Mine(n);
}

inline std::vector<std::pair<std::string, std::string>> Dump(db::KVStore& store) {
  std::vector<std::pair<std::string, std::string>> all;
  store.Iterate("", [&](const std::string& k, const std::string& v) {
    all.emplace_back(k, v);
    return true;
  });
  return all;
}

inline std::string DumpAll(MurnNode& n) {
  std::ostringstream s;
  for (db::KVStore* st : {n.Stores().blocks_.get(), n.Stores().utxo_.get(), n.Stores().index_.get()}) {
    for (const auto& [k, v] : Dump(*st)) s << k << "=" << BytesToHex(reinterpret_cast<const uint8_t*>(v.data()), v.size()) << "\n";
    s << "--\n";
  }
  return s.str();
}

template <typename Map>
std::vector<typename Map::key_type> Keys(const Map& m) {
  std::vector<typename Map::key_type> k;
  for (const auto& kv : m) k.push_back(kv.first);
  std::sort(k.begin(), k.end());
  return k;
}

// Everything the token, staking and validator ledgers hold, as text.
inline std::string LedgerText(MurnNode& n) {
  std::ostringstream s;
  {
    std::lock_guard lock(n.Tokens().mutex_);
    for (const auto& k : Keys(n.Tokens().balances_)) s << "bal " << k << " " << n.Tokens().balances_.at(k) << "\n";
    for (const auto& k : Keys(n.Tokens().supply_)) s << "sup " << k << " " << n.Tokens().supply_.at(k) << "\n";
    for (const auto& r : n.Tokens().history_) s << "tx " << n.Tokens().TransferToJSON(r) << "\n";
  }
  {
    std::lock_guard lock(n.Staking().mutex_);
    for (const auto& k : Keys(n.Staking().stakes_)) {
      for (const auto& r : n.Staking().stakes_.at(k)) {
        s << "stake " << r.address << " " << r.amount << " " << r.lock_height << " " << r.unlock_height << " "
          << r.active << " " << int(r.tier) << "\n";
      }
    }
    for (const auto& r : n.Staking().unstakes_) s << "unstake " << r.address << " " << r.amount << " " << r.height << "\n";
    s << "staked " << n.Staking().total_staked_ << " dist " << n.Staking().last_distribution_height_ << "\n";
  }
  {
    std::lock_guard lock(n.Validators().mutex_);
    for (const auto& [k, v] : n.Validators().validators_) {
      s << "val " << k << " " << v.address << " " << v.registered_height << " " << v.active << "\n";
    }
    for (const auto& [h, list] : n.Validators().endorsements_) {
      for (const auto& e : list) s << "end " << h << " " << e.pubkey_hex << " " << e.reward_paid << "\n";
    }
  }
  return s.str();
}

// The proof-of-work hash of `b`'s header with `nonce` in place: what an
// honest co-miner claims for its share.
inline Bytes32 ShareHash(const Block& b, uint32_t nonce) {
  uint8_t header[BLOCK_HEADER_SIZE];
  b.header.SerializeTo(header);
  WriteU32LE(header + 76, nonce);
  const auto d = mining::MurnHash(header, sizeof header);
  Bytes32 h;
  std::copy(d.begin(), d.end(), h.begin());
  return h;
}

}  // namespace murn::nodetest
