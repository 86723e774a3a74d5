// The peer-to-peer server: listener, peer table, outbound dials, gossiped
// addresses, misbehaviour bans and broadcasts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/reject_reason.h"
#include "core/block.h"
#include "core/bytes.h"
#include "core/transaction.h"
#include "net/connection.h"
#include "net/inventory.h"
#include "net/locator.h"
#include "net/orphan_pool.h"
#include "net/p2p_message.h"
#include "net/refusal_log.h"
#include "net/seen_cache.h"

namespace murn {
class Blockchain;
struct BlockVerdict;
class Mempool;
struct BlockVerdict;
class PeerManager;
}  // namespace murn

namespace murn::net {

// While set, the peer loops print no "[sync]" progress lines.
extern std::atomic<bool> g_suppress_sync;

// Unix seconds from the system clock.
uint64_t SystemUnixSeconds();

// The peer loop's timers.
struct PeerTiming {
  std::chrono::nanoseconds ping_interval{std::chrono::seconds(30)};
  // A request when nothing arrived since the last one.
  std::chrono::nanoseconds request_interval{std::chrono::seconds(5)};
  // A request once an answer stopped arriving for this long.
  std::chrono::nanoseconds quiet_interval{std::chrono::milliseconds(500)};
  // Pause after every 50 blocks of a "getblocks" answer.
  std::chrono::milliseconds answer_pause{100};
  // A peer whose "pong" is this late is closed.
  std::chrono::nanoseconds ping_timeout{std::chrono::minutes(2)};
};

struct PeerSession;

// Threads: the owner's main thread constructs the server, sets its hooks
// and locator view, starts and stops it. Inside run the accept thread, one
// thread per peer (HandlePeer, ProcessOrphanChain), the dialler, the dial
// threads and the handshake watch. Every other public function is safe
// from any thread: the node's mining, RPC and explorer threads broadcast
// and query.
//
// Locks, each guarding its own state: peers_mutex_ (the peer table),
// known_mutex_ (gossiped addresses), dos_mutex_ (bans, violations, the
// rate window), invalid_mutex_ (refused block hashes), dial_mutex_ (the
// dial queue), payout_mutex_ (the payout script), threads_mutex_ and
// watch_mutex_ (thread bookkeeping); the orphan pool, the seen cache and
// the refusal log take their own. Where two are held, peers_mutex_ comes
// first (dos_mutex_ when a peer loop leaves, threads_mutex_ when a dial
// starts its loop). Sends, chain calls and hooks run with none of the
// server's locks held. Settings and hooks are read without a lock: they
// do not change once peer threads exist.
class NodeServer {
 public:
  struct PeerInfo {
    std::string id;
    std::string ip;
    uint16_t port = 0;
    bool inbound = false;
    uint64_t bytes_sent = 0;
    uint64_t bytes_recv = 0;
  };

  static constexpr size_t MAX_OPEN_PEERS = 64;
  static constexpr uint32_t MAX_INBOUND_LOOPS = 64;
  static constexpr uint32_t MAX_OUTBOUND_FOR_DIAL = 7;
  static constexpr size_t MAX_KNOWN_PEERS = 1'000;
  static constexpr int LISTEN_BACKLOG = 32;
  static constexpr uint32_t VIOLATIONS_BEFORE_BAN = 5'000;
  static constexpr uint64_t BAN_SECONDS = 3'600;
  static constexpr uint32_t MAX_MESSAGES_PER_SECOND = 500;
  static constexpr size_t MAX_QUEUED_DIALS = 1'000;
  static constexpr uint32_t SEND_TIMEOUT_MS = 5'000;
  static constexpr uint32_t RECV_TIMEOUT_MS = 6'000;
  static constexpr uint64_t BLOCKS_PER_ANSWER = 500;
  static constexpr uint64_t ANSWER_PAUSE_EVERY = 50;
  static constexpr size_t MAX_INVALID_BLOCKS = 10'000;
  static constexpr size_t MAX_MEMPOOL_INV = 500;
  static constexpr uint64_t MAX_MEMPOOL_INV_BYTES = 1'000'000;
  static constexpr uint32_t MAX_ORPHAN_DEPTH = 500;
  static constexpr size_t DEFAULT_MAX_INBOUND_PER_ADDRESS = 8;
  // An inbound peer that delivered a valid block this recently is never
  // evicted for a newcomer.
  static constexpr std::chrono::minutes EVICTION_GUARD_AFTER_BLOCK{10};
  // Items of one "getdata" that are answered; the rest are ignored.
  static constexpr size_t MAX_GETDATA_ANSWERS = 500;
  // Bytes of "getdata" and "getblocks" answers one connection is served
  // per minute; past it the next request waits for the next minute.
  static constexpr uint64_t SERVE_BYTES_PER_MINUTE = 256ull << 20;

  // What the server is tuned with; today's values by default. Tests lower
  // them. Fixed for the server's life.
  struct Settings {
    // Given to every new connection.
    ConnectionTiming connection_timing;
    int connect_timeout_ms = 5'000;
    PeerTiming peer_timing;
    // How long Stop waits for the threads it ends.
    std::chrono::milliseconds stop_wait{10'000};
    // An accepted peer must complete "version" and "verack" within the
    // deadline or is closed; one remote address holds at most this many
    // inbound connections (127.0.0.1 included).
    std::chrono::milliseconds handshake_deadline{30'000};
    size_t max_inbound_per_address = DEFAULT_MAX_INBOUND_PER_ADDRESS;
    uint64_t serve_bytes_per_minute = SERVE_BYTES_PER_MINUTE;
    uint32_t violations_before_ban = VIOLATIONS_BEFORE_BAN;
    // Unix seconds for bans, the rate window, the orphan pool and the
    // seen cache.
    std::function<uint64_t()> clock = SystemUnixSeconds;
  };

  // What the peer loops call on the peer's thread; an unset one is skipped.
  struct Hooks {
    std::function<void(const Block& block, const std::string& peer_id)> on_block;
    std::function<void(const Transaction& tx, const std::string& peer_id)> on_tx;
    std::function<void(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes& script,
                       const std::string& peer_id)>
        on_solution;
    std::function<void(uint64_t height, const Bytes32& prev_hash, uint32_t nonce, const Bytes32& claimed_hash,
                       const Bytes& script, const std::string& peer_id)>
        on_comine;
  };

  // `chain` and `mempool` are not owned and may be null until the node wires them.
  NodeServer(uint16_t port, uint32_t magic, Blockchain* chain, Mempool* mempool);
  NodeServer(uint16_t port, uint32_t magic, Blockchain* chain, Mempool* mempool, Settings settings);
  ~NodeServer();
  NodeServer(const NodeServer&) = delete;
  NodeServer& operator=(const NodeServer&) = delete;

  // --- Set-up, main thread, before Start --------------------------------
  void SetHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // Look-ups for BuildChainLocatorGetBlocks: the chain given at
  // construction, or, without one, whatever its owner wires.
  void SetLocatorView(LocatorChainView view) { locator_view_ = std::move(view); }
  const Settings& GetSettings() const { return settings_; }
  uint32_t Magic() const { return magic_; }

  // Listens on 0.0.0.0 at the port (0 picks a free one) and starts the accept
  // thread and the dialler. False when the port cannot be bound.
  bool Start();
  // Ends the listener, shuts every connection down and waits, bounded, for
  // the peer loops, the dialler and running dials to end. Safe to repeat.
  void Stop();
  bool IsRunning() const { return running_.load(); }
  // The port the listener is bound to (the configured one before Start).
  uint16_t ListeningPort() const { return bound_port_.load(); }

  // --- Any thread ---------------------------------------------------------

  // The miner's payout script (under its own lock).
  void SetPayoutScript(Bytes script);
  Bytes PayoutScript() const;
  // Once set, blocks are relayed, announced blocks requested and
  // "getblocks" answered. No lock.
  void SetSynced(bool synced) { synced_ = synced; }
  bool IsSynced() const { return synced_.load(); }
  // The highest height a peer announced (open or since closed, lowered
  // when a peer leaves). No lock.
  uint64_t BestPeerHeight() const { return best_peer_height_.load(); }

  // Dials a peer (connect time-out included) and starts its peer loop.
  bool ConnectTo(const std::string& host, uint16_t port);
  // Queues a gossiped address for the dialler; false when it is not
  // dialable, the server is not running or the queue is full.
  bool QueueDial(const std::string& ip, uint16_t port);
  bool IsDialable(const std::string& ip, uint16_t port) const;
  // The RPC and explorer ports, which dials must not reach on loopback.
  void SetLocalServicePorts(uint16_t rpc_port, uint16_t explorer_port);

  // Under peers_mutex_: open connections, the highest height one of them
  // announced, whether the connection with this id is open, and the list.
  uint64_t ConnectedPeers() const;
  uint64_t HighestOpenPeerHeight() const;
  bool IsPeerOpen(const std::string& peer_id) const;
  std::vector<PeerInfo> GetPeerInfoList() const;

  void AddKnownPeer(const std::string& ip, uint16_t port);
  std::vector<std::pair<std::string, uint16_t>> KnownPeers(size_t max) const;

  void RecordViolation(const std::string& ip);
  // A fault no honest relay produces: bans the connection's address at once
  // and closes its connections; a peer that is never banned (127.0.0.1)
  // loses this connection only.
  void BanForFault(Connection& connection);
  bool IsBanned(const std::string& ip);
  uint32_t ViolationCount(const std::string& ip);
  // Peer ids the rate window currently tracks.
  size_t RateWindowEntries();
  // Counts one message of a peer in the current second; false (and a
  // violation of `host`) past the per-second limit.
  bool AllowMessage(const std::string& peer_id, const std::string& host);

  // Sends to every open peer whose id is not `except_peer`. The table is
  // copied under its lock and the sends run after it is released. A
  // "solution" or "comine" sent this way is marked seen, so that it is not
  // taken again when it comes back round a cycle of peers.
  void BroadcastMessage(const P2PMessage& message, const std::string& except_peer);
  // An "inv" naming the block (its header hash) to every open peer.
  void BroadcastBlock(const Block& block);
  void BroadcastBlockHash(const Bytes32& block_hash);
  void BroadcastTransaction(const Transaction& tx);

  P2PMessage BuildChainLocatorGetBlocks() const;

  // A peer's thread: announces the node, keeps the peer alive, asks it for
  // blocks and handles its messages while the connection is open and the
  // server runs; on the way out removes its own table entry and its count.
  void HandlePeer(std::shared_ptr<Connection> connection, std::string peer_id, bool inbound);
  // Offers the buffered blocks waiting for `parent_hash`, then theirs, down
  // to depth MAX_ORPHAN_DEPTH.
  void ProcessOrphanChain(const Bytes32& parent_hash, PeerManager& builder, std::shared_ptr<Connection>& connection,
                          const std::string& peer_id, uint32_t depth);

  OrphanPoolStats OrphanStats() const { return orphans_.Stats(); }
  SeenCacheStats SeenStats() const { return seen_.Stats(); }
  bool IsInvalidBlock(const Bytes32& hash);
  size_t InvalidBlockCount();

  // Raises the connection's height and best_peer_height_.
  void NotePeerHeight(Connection& connection, uint64_t height);

  // Open inbound connections that have not completed their handshake.
  size_t UnshakenInbound() const;

  // Highest outbound loops plus dials in progress the dialler has caused.
  uint32_t MaxDialLoadSeen() const { return max_dial_load_seen_.load(); }

 private:
  friend class NodeServerTestAccess;

  void AcceptLoop();
  // Inbound slots (inbound_slots.cpp). Whether a connection from `ip` may
  // take a slot: within the per-address cap, and, with every slot taken,
  // once an inbound peer has been evicted for it.
  bool AdmitInbound(const std::string& ip);
  bool EvictInboundLocked();
  void StartHandshakeWatch();
  void StopHandshakeWatch();
  void HandshakeWatchLoop();
  void DialLoop();
  // Starts a detached thread counted in live_threads_.
  void SpawnTracked(std::function<void()> body);
  void WaitForThreads(std::chrono::milliseconds bound);
  bool AddKnownPeerLocked(const std::string& ip, uint16_t port);
  void ShutdownHost(const std::string& ip);
  // dos_mutex_ held: bans the address from now on and forgets its count.
  void BanLocked(const std::string& ip);
  // The ban's line, and the end of the address's connections.
  void AnnounceBan(const std::string& ip);
  void RecomputeBestPeerHeight();
  static void Decrement(std::atomic<uint32_t>& counter);
  static std::string PeerId(const std::string& host, uint16_t port);
  void SendToPeers(const P2PMessage& message, const std::string& except_peer);

  // The peer loop (peer_loop.cpp, peer_blocks.cpp, peer_relay.cpp).
  void Dispatch(PeerSession& s, const P2PMessage& m);
  bool RequestDue(const PeerSession& s, std::chrono::steady_clock::time_point now) const;
  void RequestBlocks(PeerSession& s);
  bool IsRequestedBlock(PeerSession& s, const P2PMessage& m);
  void OnVersion(PeerSession& s, const P2PMessage& m);
  void OnVerack(PeerSession& s);
  void OnBlock(PeerSession& s, const P2PMessage& m);
  // The chain's verdict; its reject line goes through refusals_.
  BlockVerdict AcceptFromPeer(const Block& block, const std::string& host);
  void AfterBlockAccepted(PeerSession& s, const Block& block, const Bytes32& hash);
  void BufferOrphan(PeerSession& s, const Block& block, const Bytes32& hash, uint64_t size);
  void MarkRefused(PeerSession& s, const Bytes32& hash, const BlockVerdict& verdict);
  void OnGetBlocks(PeerSession& s, const P2PMessage& m);
  void OnInv(PeerSession& s, const P2PMessage& m);
  void OnGetData(PeerSession& s, const P2PMessage& m);
  void OnTx(PeerSession& s, const P2PMessage& m);
  void OnGetAddr(PeerSession& s);
  void OnMempool(PeerSession& s);
  void OnAddr(const P2PMessage& m);
  void OnSolution(PeerSession& s, const P2PMessage& m);
  void OnCOMine(PeerSession& s, const P2PMessage& m);
  void PauseAnswer(const Connection& connection);
  // Counts `bytes` of an answer against the connection's budget of the
  // current minute, waiting for the next minute when it is spent; false
  // when the connection or the server ended meanwhile.
  bool AwaitServeBudget(PeerSession& s, uint64_t bytes);

  const uint16_t port_;
  const uint32_t magic_;
  Blockchain* const chain_;
  Mempool* const mempool_;
  Settings settings_;
  Hooks hooks_;
  LocatorChainView locator_view_;
  std::atomic<bool> running_{false};

  mutable std::mutex peers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<Connection>> peers_;
  std::atomic<uint32_t> inbound_count_{0};
  std::atomic<uint32_t> outbound_count_{0};

  mutable std::mutex payout_mutex_;
  Bytes payout_script_;
  std::atomic<bool> synced_{false};
  std::atomic<uint64_t> best_peer_height_{0};

  // Blocks waiting for their parent, and the relayed announcements already
  // taken; each has its own lock.
  OrphanPool orphans_;
  SeenCache seen_;
  // Refusal lines of the peer loops, at most ten a minute per peer and kind.
  RefusalLog refusals_;

  std::atomic<int> listen_sock_{-1};
  std::atomic<uint16_t> bound_port_;
  std::thread accept_thread_;
  // Set by Stop: no dial may add a connection after it.
  std::atomic<bool> stopped_{false};
  std::atomic<uint16_t> rpc_port_{0};
  std::atomic<uint16_t> explorer_port_{0};

  mutable std::mutex known_mutex_;
  std::unordered_map<std::string, uint16_t> known_peers_;

  std::mutex dos_mutex_;
  std::unordered_map<std::string, uint64_t> bans_;
  std::unordered_map<std::string, uint32_t> violations_;
  std::unordered_map<std::string, uint32_t> msg_counts_;
  std::unordered_map<std::string, uint64_t> msg_window_;

  // Hex hashes of blocks whose refusal condemned the hash itself.
  std::mutex invalid_mutex_;
  std::unordered_set<std::string> invalid_blocks_;

  std::mutex dial_mutex_;
  std::condition_variable dial_cv_;
  std::deque<std::pair<std::string, uint16_t>> dial_queue_;
  bool dialler_running_ = false;
  std::atomic<uint32_t> dials_in_progress_{0};
  std::atomic<uint32_t> max_dial_load_seen_{0};

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool watch_running_ = false;

  std::mutex threads_mutex_;
  std::condition_variable threads_cv_;
  size_t live_threads_ = 0;
};

}  // namespace murn::net
