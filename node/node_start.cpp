// Start-up: the stored chain or a new one, the peer server, the RPC and
// explorer wiring, the paid-through restore and the listeners; the flags
// the front end clears and sets around them.
#include <iostream>
#include <shared_mutex>
#include <sstream>

#include "core/address.h"
#include "core/decimal.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "net/chain_locator_view.h"
#include "node/murn_node.h"
#include "storage/keys.h"

namespace murn {
void MurnNode::InsertGenesis() {
  // Only the flat file here: the commit callback persists the block, so no
  // tip or index entry can run ahead of the stored block.
  const Block genesis = CreateGenesisBlock();
  // A failed write is only reported: genesis still goes into the chain below, so start-up carries
  // on.
  try {
    storage_.WriteBlock(genesis);
  } catch (const std::exception& e) {
    std::cerr << "  [WARN] Genesis not written to the block files: " << e.what() << "\n";
  }
  chain_.AddBlockDirect(genesis, true, false);
}

// Order matters: the store is wired before its tip is read, and the chain is loaded before the
// peer server is built over it. Hooks, RPC wiring and the paid-through restore all come before the
// peer server and explorer start listening.
void MurnNode::Start() {
  running_ = true;

  const Bytes vault_script = AddressToScript(VAULT_ADDRESS);
  // An undecodable vault address only prints a warning; start-up goes on.
  if (vault_script.empty()) {
    std::cerr << "\n  [CRITICAL] VAULT_ADDRESS is not decodable with current SHA256.\n"
              << "  VAULT_ADDRESS = " << VAULT_ADDRESS << "\n"
              << "  This address was likely generated with an older build.\n"
              << "  Vault funds will NOT accumulate. Update VAULT_ADDRESS in constants.\n\n";
  } else {
    std::cout << "  Vault:      " << VAULT_ADDRESS << "\n";
  }

  WireDB();

  // With a stored tip the chain is replayed up to that height; without one it starts from genesis.
  if (auto tip = db_.ReadChainTip()) {
    ReplayChain(tip->height);
  } else {
    InsertGenesis();
    std::cout << "  Initialized new chain from genesis\n";
  }

  // Also covers a replay that leaves the chain empty, so start-up still ends with genesis in it.
  if (chain_.Empty()) {
    InsertGenesis();
    std::cout << "  [WARN] Inserted genesis (recovered from empty chain)\n";
  }

  // A nonzero override wins: override 0 with a configured 9000 binds 9000, while override 9100
  // binds 9100.
  const uint16_t port = p2p_port_override_ ? p2p_port_override_ : config_.p2p_port;
  p2p_ = std::make_unique<net::NodeServer>(port, config_.magic, &chain_, &mempool_);
  p2p_->SetLocatorView(net::ChainLocatorView(chain_));
  net::NodeServer::Hooks hooks;
  // The commit callback has already stored the block and its tip.
  hooks.on_block = [](const Block&, const std::string&) {};
  // Transactions need no hook here. Solutions and shares go to OnPeerSolution and OnPeerShare,
  // which drop any not for the height just above the tip.
  hooks.on_tx = [](const Transaction&, const std::string&) {};
  hooks.on_solution = [this](uint64_t height, const Bytes32& prev, uint32_t nonce, const Bytes& script,
                             const std::string& peer) { OnPeerSolution(height, prev, nonce, script, peer); };
  hooks.on_comine = [this](uint64_t height, const Bytes32& prev, uint32_t nonce, const Bytes32& claimed,
                           const Bytes& script, const std::string& peer) {
    OnPeerShare(height, prev, nonce, claimed, script, peer);
  };
  p2p_->SetHooks(std::move(hooks));

  WireRpcAndExplorer();
  RestorePaidThrough();

  // A port that cannot be bound is printed, not thrown, and the node runs on without accepting
  // peers.
  if (p2p_->Start()) {
    std::cout << "  P2P listening on port " << p2p_->ListeningPort() << "\n";
  } else {
    std::cout << "  P2P server: port " << port << " unavailable (OK in sandbox)\n";
  }
  if (explorer_.Start()) {
    std::cout << "  Explorer: http://localhost:" << explorer_.BoundPort() << "\n";
  } else {
    std::cout << "  Explorer: failed to start on port " << explorer_.port_ << ": " << explorer_.StartError() << "\n";
  }
}

// Only clears the flags; joining the mining thread is left to JoinMiningThread.
void MurnNode::StopRunning() {
  running_ = false;
  mining_ = false;
}

void MurnNode::JoinMiningThread() {
  // The joinable check makes this a no-op when no thread was started or it was already joined.
  if (mining_thread_.joinable()) mining_thread_.join();
}

void MurnNode::MarkSynced() {
  synced_ = true;
  // Before Start there is no peer server, and only the node's own flag is set.
  if (p2p_) p2p_->SetSynced(true);
}

void MurnNode::WireRpcAndExplorer() {
  // The relay and peer-count callbacks check p2p_ on every call, so without a server they do
  // nothing or count 0.
  rpc_.relay_tx_ = [this](const Transaction& tx) {
    if (p2p_) p2p_->BroadcastTransaction(tx);
  };
  rpc_.relay_block_ = [this](const Block& block) {
    if (p2p_) p2p_->BroadcastBlock(block);
  };
  rpc_.peer_count_ = [this]() -> uint64_t { return p2p_ ? p2p_->ConnectedPeers() : 0; };
  rpc_.peer_info_ = [this] { return GetPeerInfoJSON(); };
  rpc_.staking_ = &staking_;
  rpc_.vault_ = &vault_;
  rpc_.tokens_ = &tokens_;
  rpc_.validators_ = &validators_;
  rpc_.tiers_ = &tiers_;
  rpc_.promos_ = &promos_;
  rpc_.pool_info_ = [this] { return GetPoolInfoJSON(); };
  rpc_.governance_ = &governance_;
  // Called only once governance_ and promos_ have been assigned above.
  rpc_.WireGovernancePromo();
  rpc_.testnet_snapshot_ = &testnet_snapshot_;
  // Order postings take the test address form only off the main network.
  rpc_.book_.SetTestnet(config_.is_testnet);
  explorer_.book_.SetTestnet(config_.is_testnet);

  explorer_.tokens_ = &tokens_;
  explorer_.rpc_ = &rpc_;
  explorer_.validators_ = &validators_;
  explorer_.tiers_ = &tiers_;
  governance_.validators_ = &validators_;

  rpc_.queue_token_op_ = [this](const TokenOpData& op) {
    // A refused operation throws before anything is printed.
    QueueTokenOp(op);
    std::cout << "  [TOKEN] Queuing op: " << op.op << " " << op.token << " amount=" << op.amount << " to=" << op.to
              << "\n"
              << std::flush;
  };
  rpc_.spare_hook_ = [] {};
  // The height argument is unused; the callback returns what Put returns.
  rpc_.on_rewards_paid_ = [this](uint64_t) {
    // The registry's own mark: clamped to the blocks it has seen and never
    // lowered, whatever height the caller names.
    return db_.index_->Put(std::string(db::kValidatorPaidThroughKey),
                           db::FormatU64(validators_.GetPaidThroughHeight()));
  };
}

void MurnNode::RestorePaidThrough() {
  auto stored = db_.index_->Get(std::string(db::kValidatorPaidThroughKey));
  // A missing, empty or non-numeric stored value leaves the registry's mark untouched.
  if (!stored || stored->empty()) return;
  auto n = ParseLeadingDecimal(*stored);
  if (!n) return;
  validators_.MarkRewardsPaid(*n);
  // Prints the registry's mark, not n, since the registry may clamp what it is given.
  std::cout << "  [Validators] Restored paid-through height: " << validators_.GetPaidThroughHeight() << "\n";
}

std::string MurnNode::GetPeerInfoJSON() const {
  if (!p2p_) return "[]";
  // Written by hand, with id and ip escaped and numbers bare. A comma goes before every object but
  // the first, so two peers give [{...},{...}].
  std::string out = "[";
  bool first = true;
  for (const auto& p : p2p_->GetPeerInfoList()) {
    if (!first) out += ",";
    first = false;
    out += "{\"addr\":\"" + JsonEscape(p.id) + "\",\"ip\":\"" + JsonEscape(p.ip) +
           "\",\"port\":" + std::to_string(p.port) + ",\"inbound\":" + (p.inbound ? "true" : "false") +
           ",\"bytes_sent\":" + std::to_string(p.bytes_sent) + ",\"bytes_recv\":" + std::to_string(p.bytes_recv) +
           "}";
  }
  return out + "]";
}

std::string MurnNode::GetNodeInfo() const {
  const uint64_t supply = chain_.IssuedSupply();
  const uint64_t activation = chain_.StakingActivationSupply();
  // At exactly the activation supply, staking already counts as active.
  const bool active = supply >= activation;
  std::ostringstream s;
  s << "Murn Node v2.5.52\n";
  s << "Network:    " << config_.name << "\n";
  s << "Height:     " << chain_.TipHeight() << "\n";
  s << "Supply:     " << FormatUnits8(supply) << " / 21,000,000 MURN\n";
  s << "Phase:      " << (active ? "Standard (staking active)" : "Bootstrap (< 1M MURN mined)") << "\n";
  s << "Staking:    ";
  if (active) {
    s << "Active";
  } else {
    // Integer division shows the threshold in whole coins, dropping any fraction.
    s << "Inactive (awaiting " << activation / MURN_UNITS << " MURN)";
  }
  s << "\n";
  s << "Mempool:    " << mempool_.EntryCount() << " txs\n";
  s << "Mining:     " << (mining_ ? "Active" : "Stopped") << "\n";
  return s.str();
}

}  // namespace murn
