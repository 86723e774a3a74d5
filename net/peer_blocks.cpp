// Blocks from peers: acceptance, the orphan pool, refusals, and the answer
// to "getblocks".
#include <iomanip>
#include <iostream>
#include <shared_mutex>
#include <sstream>
#include <thread>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "core/hex.h"
#include "net/download_scope.h"
#include "net/node_server.h"
#include "net/payloads.h"
#include "net/peer_session.h"

namespace murn::net {
namespace {

bool ProgressHeight(uint64_t h) { return h <= 10 || h % 100 == 0; }

void PrintSyncLine(uint64_t height, uint64_t supply, bool from_orphan) {
  if (g_suppress_sync.load() || !ProgressHeight(height)) return;
  std::ostringstream line;
  line << "  [sync] height=" << height << "  supply=" << std::fixed << std::setprecision(2)
       << static_cast<double>(supply) / static_cast<double>(MURN_UNITS) << (from_orphan ? " MURN (orphan)\n" : " MURN\n");
  std::cout << line.str() << std::flush;
}

// The active-chain block at `height`, copied under the chain's read lock.
std::optional<Block> ActiveBlockAt(const Blockchain& chain, uint64_t height) { return chain.BlockAt(height); }

std::optional<uint64_t> ActiveHeightOf(const Blockchain& chain, const Bytes32& hash) {
  auto e = chain.IndexEntry(hash);
  if (!e || !e->in_active_chain) return std::nullopt;
  return e->height;
}

}  // namespace

bool NodeServer::IsInvalidBlock(const Bytes32& hash) {
  std::lock_guard<std::mutex> lock(invalid_mutex_);
  return invalid_blocks_.count(HashToHex(hash)) != 0;
}

size_t NodeServer::InvalidBlockCount() {
  std::lock_guard<std::mutex> lock(invalid_mutex_);
  return invalid_blocks_.size();
}

BlockVerdict NodeServer::AcceptFromPeer(const Block& block, const std::string& host) {
  std::string reject_line;
  AcceptOptions opts;
  opts.reject_line = &reject_line;
  // Behind while a peer announced a height above the one this block would
  // take: more blocks are on their way, and the block's records may wait
  // for theirs. The block that reaches the best height is stored on its own.
  const DownloadScope download(chain_->TipHeight() + 1 < best_peer_height_.load());
  const BlockVerdict verdict = chain_->AcceptBlock(block, opts);
  if (!reject_line.empty()) refusals_.Write(host, std::string(RejectReasonText(verdict.reason)), reject_line);
  return verdict;
}

void NodeServer::OnBlock(PeerSession& s, const P2PMessage& m) {
  if (!chain_) return;
  if (m.payload.empty()) {
    RecordViolation(s.Host());
    return;
  }
  Block block;
  if (Block::Deserialize(m.payload, 0, block) == 0) {
    refusals_.Write(s.Host(), "Block deserialize failed",
                    "[P2P] Block deserialize failed, payload size=" + std::to_string(m.payload.size()) + "\n");
    RecordViolation(s.Host());
    return;
  }
  const Bytes32 hash = block.GetHash();
  // Registered anywhere (active, side branch): a re-sent copy changes nothing.
  if (chain_->IsKnownBlock(hash)) return;
  if (IsInvalidBlock(hash)) {
    RecordViolation(s.Host());
    return;
  }
  const BlockVerdict verdict = AcceptFromPeer(block, s.Host());
  if (verdict.accepted) {
    AfterBlockAccepted(s, block, hash);
    return;
  }
  if (verdict.reason == RejectReason::OrphanParentUnknown) {
    BufferOrphan(s, block, hash, m.payload.size());
    return;
  }
  const Bytes32& parent = block.header.prev_hash;
  if (parent == Bytes32{} || chain_->IsKnownBlock(parent)) {
    MarkRefused(s, hash, verdict);
  }
  // A block refused on its own faults before its unknown parent was looked
  // at would be refused again once the parent came: it is not buffered.
}

void NodeServer::AfterBlockAccepted(PeerSession& s, const Block& block, const Bytes32& hash) {
  s.connection->NoteBlockDelivered();
  const uint64_t h = chain_->TipHeight();
  NotePeerHeight(*s.connection, h);
  PrintSyncLine(h, chain_->IssuedSupply(), false);
  if (hooks_.on_block) hooks_.on_block(block, s.peer_id);
  if (synced_.load()) SendToPeers(s.builder.BuildInvMessage({{InvType::BLOCK, hash}}), s.peer_id);
  ProcessOrphanChain(hash, s.builder, s.connection, s.peer_id, 0);
  ++s.blocks_since_request;
  const auto now = PeerSession::Clock::now();
  s.last_block = now;
  if (synced_.load() && RequestDue(s, now)) RequestBlocks(s);
}

void NodeServer::BufferOrphan(PeerSession& s, const Block& block, const Bytes32& hash, uint64_t size) {
  uint64_t held = 0;
  if (orphans_.Add(block, hash, size, s.Host(), settings_.clock(), &held) == OrphanPool::AddResult::Added) {
    if (held % 100 == 0 && !g_suppress_sync.load()) {
      std::ostringstream line;
      line << "  [sync] orphan pool: " << held << " blocks buffered\n";
      std::cout << line.str() << std::flush;
    }
  }
  // The parent may have been accepted by another loop between the refusal
  // and the buffering; its children must not wait for a parent that came.
  if (chain_->IsKnownBlock(block.header.prev_hash)) {
    ProcessOrphanChain(block.header.prev_hash, s.builder, s.connection, s.peer_id, 0);
  }
}

void NodeServer::MarkRefused(PeerSession& s, const Bytes32& hash, const BlockVerdict& verdict) {
  // Only a refusal that proves the hash bad marks it: a tampered or early
  // copy must not make the honest block with that hash unacceptable.
  if (verdict.condemns_hash) {
    std::lock_guard<std::mutex> lock(invalid_mutex_);
    invalid_blocks_.insert(HashToHex(hash));
    if (invalid_blocks_.size() > MAX_INVALID_BLOCKS) invalid_blocks_.clear();
  }
  // Clock skew between honest nodes is no misbehaviour.
  if (verdict.reason != RejectReason::TimestampInFuture) RecordViolation(s.Host());
}

void NodeServer::ProcessOrphanChain(const Bytes32& parent_hash, PeerManager& builder,
                                    std::shared_ptr<Connection>& connection, const std::string& peer_id,
                                    uint32_t depth) {
  if (depth >= MAX_ORPHAN_DEPTH || !chain_) return;
  const std::string& host = connection ? connection->host_ : peer_id;
  for (const Block& child : orphans_.TakeChildren(parent_hash, settings_.clock())) {
    if (!AcceptFromPeer(child, host).accepted) continue;
    const Bytes32 hash = child.GetHash();
    PrintSyncLine(chain_->TipHeight(), chain_->IssuedSupply(), true);
    if (hooks_.on_block) hooks_.on_block(child, peer_id);
    if (synced_.load()) SendToPeers(builder.BuildInvMessage({{InvType::BLOCK, hash}}), peer_id);
    ProcessOrphanChain(hash, builder, connection, peer_id, depth + 1);
  }
}

void NodeServer::OnGetBlocks(PeerSession& s, const P2PMessage& m) {
  if (!chain_ || !synced_.load()) return;
  auto request = ParseGetBlocks(m.payload);
  if (!request) return;
  uint64_t start = 1;
  for (const Bytes32& h : request->hashes) {
    if (auto height = ActiveHeightOf(*chain_, h)) {
      start = *height + 1;
      break;
    }
  }
  const bool has_stop = request->stop != Bytes32{};
  // One block at a time: the answer never holds the whole range.
  Bytes32 previous{};
  for (uint64_t sent = 0; sent < BLOCKS_PER_ANSWER;) {
    if (!s.connection->IsOpen() || !running_.load()) return;
    std::optional<Block> block = ActiveBlockAt(*chain_, start + sent);
    if (!block) return;
    const Bytes32 hash = block->GetHash();
    // The chain reorganised under the answer: what follows is another branch.
    if (sent > 0 && block->header.prev_hash != previous) return;
    P2PMessage answer{magic_, "block", block->Serialize()};
    if (!AwaitServeBudget(s, answer.payload.size())) return;
    s.Send(answer);
    ++sent;
    previous = hash;
    if (has_stop && hash == request->stop) return;
    if (sent % ANSWER_PAUSE_EVERY == 0 && sent < BLOCKS_PER_ANSWER) PauseAnswer(*s.connection);
  }
}

bool NodeServer::AwaitServeBudget(PeerSession& s, uint64_t bytes) {
  for (;;) {
    const uint64_t minute = settings_.clock() / 60;
    if (minute != s.serve_minute) {
      s.serve_minute = minute;
      s.served_bytes = 0;
    }
    // The first answer of a minute goes whatever its size.
    if (s.served_bytes == 0 || s.served_bytes + bytes <= settings_.serve_bytes_per_minute) {
      s.served_bytes += bytes;
      return true;
    }
    if (!s.connection->IsOpen() || !running_.load()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void NodeServer::PauseAnswer(const Connection& connection) {
  const auto until = std::chrono::steady_clock::now() + settings_.peer_timing.answer_pause;
  while (std::chrono::steady_clock::now() < until && connection.IsOpen() && running_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace murn::net
