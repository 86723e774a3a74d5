/*
 * Runs the node's peer-to-peer side. Start opens the listener and starts the accept thread, the
 * dialler and the handshake watch. AcceptLoop and ConnectTo put each connection in peers_ and hand
 * it to a tracked HandlePeer thread, and the dialler feeds QueueDial's queue into ConnectTo. Bans,
 * violations and the rate window share dos_mutex_ and expire against settings_.clock. Stop undoes
 * Start and waits, bounded, for tracked threads.
 */
#include "net/node_server.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "core/hash.h"
#include "net/chain_locator_view.h"
#include "net/dialable.h"
#include "net/peer_manager.h"

namespace murn::net {

std::atomic<bool> g_suppress_sync{false};

uint64_t SystemUnixSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

namespace {

bool NeverRemembered(const std::string& ip) { return ip.empty() || ip == "0.0.0.0" || ip == "127.0.0.1"; }
bool NeverBanned(const std::string& ip) { return ip.empty() || ip == "127.0.0.1" || ip == "::1"; }

}  // namespace

NodeServer::NodeServer(uint16_t port, uint32_t magic, Blockchain* chain, Mempool* mempool)
    : NodeServer(port, magic, chain, mempool, Settings{}) {}

NodeServer::NodeServer(uint16_t port, uint32_t magic, Blockchain* chain, Mempool* mempool, Settings settings)
    : port_(port),
      magic_(magic),
      chain_(chain),
      mempool_(mempool),
      settings_(std::move(settings)),
      bound_port_(port) {
  compat::InitNetwork();
  // Without a chain the view stays unset until SetLocatorView, and an unset view makes
  // BuildChainLocatorGetBlocks ask as for an empty chain.
  if (chain_) locator_view_ = ChainLocatorView(*chain_);
}

NodeServer::~NodeServer() {
  Stop();
  // Detached threads use the members; none may outlive them.
  WaitForThreads(std::chrono::milliseconds::max());
}

std::string NodeServer::PeerId(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// Lowers by one but never below zero: on a lost race compare_exchange_weak reloads cur and the
// loop retries, and at zero the counter is left untouched.
void NodeServer::Decrement(std::atomic<uint32_t>& counter) {
  uint32_t cur = counter.load();
  while (cur > 0 && !counter.compare_exchange_weak(cur, cur - 1)) {
  }
}

// The count rises before the thread exists, so a WaitForThreads that runs right after cannot see
// zero while this body is still to start.
void NodeServer::SpawnTracked(std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    ++live_threads_;
  }
  std::thread([this, body = std::move(body)] {
    body();
    // Notified under the lock: a waiter sees the count only after this
    // thread's last touch of the server, the unlock.
    std::lock_guard<std::mutex> lock(threads_mutex_);
    --live_threads_;
    threads_cv_.notify_all();
  }).detach();
}

void NodeServer::WaitForThreads(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(threads_mutex_);
  // milliseconds::max means wait without bound; given to wait_for it would overflow when added to
  // the current time.
  if (bound == std::chrono::milliseconds::max()) {
    threads_cv_.wait(lock, [this] { return live_threads_ == 0; });
  } else {
    threads_cv_.wait_for(lock, bound, [this] { return live_threads_ == 0; });
  }
}

bool NodeServer::Start() {
  if (running_.load()) return false;
  int fd = compat::ListenTcp("0.0.0.0", port_, LISTEN_BACKLOG);
  if (fd < 0) return false;
  compat::SetKeepAlive(fd);
  listen_sock_ = fd;
  // Read back from the socket, so a configured port 0 reports the port the system picked.
  bound_port_ = compat::BoundPort(fd);
  stopped_ = false;
  running_ = true;
  {
    std::lock_guard<std::mutex> lock(dial_mutex_);
    // Set before the dialler starts, since DialLoop returns as soon as it finds this flag clear.
    dialler_running_ = true;
  }
  SpawnTracked([this] { DialLoop(); });
  StartHandshakeWatch();
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void NodeServer::Stop() {
  // Both flags drop first: AcceptLoop and DialLoop test running_, and AcceptLoop and ConnectTo
  // test stopped_ under peers_mutex_ before adding to the table.
  stopped_ = true;
  running_ = false;
  // shutdown wakes a blocked accept(); the descriptor is closed once the
  // accept thread is joined.
  int fd = listen_sock_.load();
  compat::ShutdownSocket(fd);
  if (accept_thread_.joinable()) accept_thread_.join();
  compat::CloseSocket(listen_sock_.exchange(-1));
  {
    std::lock_guard<std::mutex> lock(dial_mutex_);
    dialler_running_ = false;
    dial_queue_.clear();
  }
  dial_cv_.notify_all();
  StopHandshakeWatch();
  {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    // Each connection is shut down so its peer loop ends; the table is emptied at once rather than
    // waiting for the loops to leave.
    for (auto& [id, conn] : peers_) conn->Shutdown();
    peers_.clear();
  }
  WaitForThreads(settings_.stop_wait);
}

void NodeServer::AcceptLoop() {
  while (running_.load()) {
    std::string ip;
    uint16_t port = 0;
    int fd = compat::AcceptTcp(listen_sock_.load(), ip, port);
    if (fd < 0) {
      if (!running_.load()) return;
      // Pauses after a failed accept while running, so repeated errors do not spin the loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    const std::string id = PeerId(ip, port);
    {
      std::lock_guard<std::mutex> lock(dos_mutex_);
      auto ban = bans_.find(ip);
      if (ban != bans_.end()) {
        // A ban covers its expiry second itself: banned at clock 1000, the entry holds 4600 and
        // refuses through 4600, then is erased at 4601.
        if (ban->second >= settings_.clock()) {
          compat::CloseSocket(fd);
          continue;
        }
        bans_.erase(ban);
      }
    }
    if (!AdmitInbound(ip)) {
      compat::CloseSocket(fd);
      continue;
    }
    compat::SetSendTimeout(fd, SEND_TIMEOUT_MS);
    compat::SetRecvTimeout(fd, RECV_TIMEOUT_MS);
    auto conn = std::make_shared<Connection>(fd, ip, port, true);
    conn->timing_ = settings_.connection_timing;
    {
      std::lock_guard<std::mutex> lock(peers_mutex_);
      // stopped_ is read under peers_mutex_, so either this entry is in the table before Stop
      // empties it, or the loop ends here.
      if (stopped_.load()) return;  // conn closes its socket
      peers_[id] = conn;
      ++inbound_count_;
    }
    AddKnownPeer(ip, port);
    SpawnTracked([this, conn, id] { HandlePeer(conn, id, true); });
  }
}

bool NodeServer::ConnectTo(const std::string& host, uint16_t port) {
  if (stopped_.load()) return false;
  int fd = compat::ConnectTcp(host, port, settings_.connect_timeout_ms);
  if (fd < 0) return false;
  compat::SetKeepAliveTiming(fd, 10, 5, 3);
  compat::SetSendTimeout(fd, SEND_TIMEOUT_MS);
  compat::SetRecvTimeout(fd, RECV_TIMEOUT_MS);
  auto conn = std::make_shared<Connection>(fd, host, port, false);
  conn->timing_ = settings_.connection_timing;
  const std::string id = PeerId(host, port);
  {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    // As in AcceptLoop, testing under the lock keeps a connection from entering the table after
    // Stop emptied it.
    if (stopped_.load()) return false;
    peers_[id] = conn;
    ++outbound_count_;
    // Counted before the lock is released, so a Stop that follows waits for it.
    SpawnTracked([this, conn, id] { HandlePeer(conn, id, false); });
  }
  return true;
}

void NodeServer::SetLocalServicePorts(uint16_t rpc_port, uint16_t explorer_port) {
  rpc_port_ = rpc_port;
  explorer_port_ = explorer_port;
}

bool NodeServer::IsDialable(const std::string& ip, uint16_t port) const {
  // Both the configured and the bound port count as the node's own; they differ when port 0 was
  // configured. Zero RPC or explorer ports are left out as unset.
  std::vector<uint16_t> own{port_, bound_port_.load()};
  if (rpc_port_.load()) own.push_back(rpc_port_.load());
  if (explorer_port_.load()) own.push_back(explorer_port_.load());
  return IsDialableAddress(ip, port, own);
}

bool NodeServer::QueueDial(const std::string& ip, uint16_t port) {
  if (!running_.load() || !IsDialable(ip, port)) return false;
  {
    std::lock_guard<std::mutex> lock(dial_mutex_);
    // dialler_running_ is read under dial_mutex_ because Stop clears it there; past
    // MAX_QUEUED_DIALS entries further addresses are refused.
    if (!dialler_running_ || dial_queue_.size() >= MAX_QUEUED_DIALS) return false;
    dial_queue_.emplace_back(ip, port);
  }
  dial_cv_.notify_all();
  return true;
}

void NodeServer::DialLoop() {
  std::unique_lock<std::mutex> lock(dial_mutex_);
  for (;;) {
    // Waits for an entry and a free outbound slot; a loop's end notifies.
    dial_cv_.wait_for(lock, std::chrono::milliseconds(500), [this] {
      // The 500 ms timeout rechecks the slots even without a notify. A dial may start while at
      // most MAX_OUTBOUND_FOR_DIAL outbound loops run, so with 7 running one more can bring them
      // to 8.
      return !dialler_running_ || (!dial_queue_.empty() && outbound_count_.load() <= MAX_OUTBOUND_FOR_DIAL);
    });
    if (!dialler_running_) return;
    if (dial_queue_.empty() || outbound_count_.load() > MAX_OUTBOUND_FOR_DIAL) continue;
    auto [ip, port] = dial_queue_.front();
    dial_queue_.pop_front();
    // Released while dialling, since ConnectTo can block for the connect time-out and QueueDial
    // and Stop need this lock meanwhile.
    lock.unlock();
    // Rechecked here because a ban or a stop may have come after the address was queued.
    bool wanted = running_.load() && IsDialable(ip, port) && !IsBanned(ip);
    if (wanted) {
      std::lock_guard<std::mutex> peers(peers_mutex_);
      // An id still present in the table is not dialled again.
      wanted = peers_.count(PeerId(ip, port)) == 0;
    }
    if (wanted) {
      ++dials_in_progress_;
      // The peak counts dials in progress as well as outbound loops; the compare-exchange loop
      // only ever raises max_dial_load_seen_.
      uint32_t load = outbound_count_.load() + dials_in_progress_.load();
      uint32_t seen = max_dial_load_seen_.load();
      while (load > seen && !max_dial_load_seen_.compare_exchange_weak(seen, load)) {
      }
      ConnectTo(ip, port);
      --dials_in_progress_;
    }
    lock.lock();
  }
}

uint64_t NodeServer::ConnectedPeers() const {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  uint64_t n = 0;
  for (const auto& [id, conn] : peers_) n += conn->IsOpen() ? 1 : 0;
  return n;
}

uint64_t NodeServer::HighestOpenPeerHeight() const {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  uint64_t best = 0;
  for (const auto& [id, conn] : peers_)
    if (conn->IsOpen()) best = std::max(best, conn->peer_height_.load());
  return best;
}

bool NodeServer::IsPeerOpen(const std::string& peer_id) const {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  auto it = peers_.find(peer_id);
  return it != peers_.end() && it->second->IsOpen();
}

void NodeServer::SetPayoutScript(Bytes script) {
  std::lock_guard<std::mutex> lock(payout_mutex_);
  payout_script_ = std::move(script);
}

Bytes NodeServer::PayoutScript() const {
  std::lock_guard<std::mutex> lock(payout_mutex_);
  return payout_script_;
}

std::vector<NodeServer::PeerInfo> NodeServer::GetPeerInfoList() const {
  std::vector<PeerInfo> out;
  std::lock_guard<std::mutex> lock(peers_mutex_);
  for (const auto& [id, conn] : peers_) {
    if (!conn->IsOpen()) continue;
    out.push_back({id, conn->host_, conn->port_, conn->inbound_, conn->bytes_sent_.load(), conn->bytes_recv_.load()});
  }
  return out;
}

bool NodeServer::AddKnownPeerLocked(const std::string& ip, uint16_t port) {
  // The cap is tested before the lookup, so once full even a new port for an address already known
  // is refused; below it, keyed by address, a new port replaces the old.
  if (known_peers_.size() >= MAX_KNOWN_PEERS) return false;
  known_peers_[ip] = port;
  return true;
}

void NodeServer::AddKnownPeer(const std::string& ip, uint16_t port) {
  if (NeverRemembered(ip)) return;
  std::lock_guard<std::mutex> lock(known_mutex_);
  AddKnownPeerLocked(ip, port);
}

std::vector<std::pair<std::string, uint16_t>> NodeServer::KnownPeers(size_t max) const {
  std::vector<std::pair<std::string, uint16_t>> out;
  std::lock_guard<std::mutex> lock(known_mutex_);
  for (const auto& entry : known_peers_) {
    if (out.size() >= max) break;
    out.push_back(entry);
  }
  return out;
}

void NodeServer::RecordViolation(const std::string& ip) {
  if (NeverBanned(ip)) return;
  bool banned_now = false;
  {
    std::lock_guard<std::mutex> lock(dos_mutex_);
    uint32_t& count = violations_[ip];
    ++count;
    // Reaching the threshold bans once; BanLocked forgets the count, so counting restarts from
    // zero afterwards.
    if (count >= settings_.violations_before_ban && bans_.count(ip) == 0) {
      BanLocked(ip);
      banned_now = true;
    }
  }
  // Announced after dos_mutex_ is released, because AnnounceBan takes peers_mutex_, which must
  // come before dos_mutex_ when both are held.
  if (banned_now) AnnounceBan(ip);
}

void NodeServer::BanForFault(Connection& connection) {
  const std::string& ip = connection.host_;
  if (NeverBanned(ip)) {
    connection.Shutdown();
    return;
  }
  bool banned_now = false;
  {
    std::lock_guard<std::mutex> lock(dos_mutex_);
    auto it = bans_.find(ip);
    // A live ban is left as it is, not extended; only a missing or expired one is renewed and
    // announced.
    if (it == bans_.end() || it->second < settings_.clock()) {
      BanLocked(ip);
      banned_now = true;
    }
  }
  if (banned_now) AnnounceBan(ip);
  // Closed here too when the address was banned already.
  connection.Shutdown();
}

void NodeServer::BanLocked(const std::string& ip) {
  // For example clock 1000 gives an expiry of 4600, one hour on.
  bans_[ip] = settings_.clock() + BAN_SECONDS;
  violations_.erase(ip);
}

void NodeServer::AnnounceBan(const std::string& ip) {
  std::cout << "  [DoS] Banned peer " << ip << " for 1 hour\n" << std::flush;
  ShutdownHost(ip);
}

void NodeServer::ShutdownHost(const std::string& ip) {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  for (auto& [id, conn] : peers_) {
    if (conn->host_ == ip) conn->Shutdown();
  }
}

bool NodeServer::IsBanned(const std::string& ip) {
  std::lock_guard<std::mutex> lock(dos_mutex_);
  auto it = bans_.find(ip);
  if (it == bans_.end()) return false;
  if (it->second < settings_.clock()) {
    bans_.erase(it);
    return false;
  }
  return true;
}

uint32_t NodeServer::ViolationCount(const std::string& ip) {
  std::lock_guard<std::mutex> lock(dos_mutex_);
  auto it = violations_.find(ip);
  return it == violations_.end() ? 0 : it->second;
}

size_t NodeServer::RateWindowEntries() {
  std::lock_guard<std::mutex> lock(dos_mutex_);
  return msg_window_.size();
}

bool NodeServer::AllowMessage(const std::string& peer_id, const std::string& host) {
  bool over = false;
  {
    std::lock_guard<std::mutex> lock(dos_mutex_);
    uint64_t now = settings_.clock();
    // Both maps gain an entry on a peer's first message; a window older than now starts a new
    // second with count 1.
    uint64_t& window = msg_window_[peer_id];
    uint32_t& count = msg_counts_[peer_id];
    if (window < now) {
      window = now;
      count = 1;
    } else {
      // Within one second, with the limit at 500, messages up to the 500th pass; the 501st and
      // every later one that second fail, each recording a violation.
      over = ++count > MAX_MESSAGES_PER_SECOND;
    }
  }
  if (over) RecordViolation(host);
  return !over;
}

void NodeServer::BroadcastMessage(const P2PMessage& message, const std::string& except_peer) {
  if (message.command == "solution" || message.command == "comine") {
    seen_.Insert(Hash256d(message.payload), settings_.clock());
  }
  SendToPeers(message, except_peer);
}

void NodeServer::SendToPeers(const P2PMessage& message, const std::string& except_peer) {
  std::vector<std::shared_ptr<Connection>> targets;
  {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    for (const auto& [id, conn] : peers_) {
      if (id != except_peer && conn->IsOpen()) targets.push_back(conn);
    }
  }
  // Serialized once for every peer; each connection's sender writes it.
  const auto frame = std::make_shared<const Bytes>(message.Serialize());
  for (const auto& conn : targets) conn->Post(frame);
}

void NodeServer::BroadcastBlock(const Block& block) { BroadcastBlockHash(block.GetHash()); }

void NodeServer::BroadcastBlockHash(const Bytes32& block_hash) {
  // PeerManager is built here only to frame the message with this server's magic.
  BroadcastMessage(PeerManager(magic_).BuildInvMessage({{InvType::BLOCK, block_hash}}), "");
}

void NodeServer::BroadcastTransaction(const Transaction& tx) {
  BroadcastMessage(PeerManager(magic_).BuildInvMessage({{InvType::TX, tx.GetTxID()}}), "");
}

P2PMessage NodeServer::BuildChainLocatorGetBlocks() const { return BuildLocatorGetBlocks(magic_, locator_view_); }

void NodeServer::NotePeerHeight(Connection& connection, uint64_t height) {
  connection.RaisePeerHeight(height);
  uint64_t cur = best_peer_height_.load();
  // Only raised: the compare-exchange retries with the reloaded value until it stores the higher
  // height or finds one at least as high.
  while (height > cur && !best_peer_height_.compare_exchange_weak(cur, height)) {
  }
}

void NodeServer::RecomputeBestPeerHeight() {
  // Only open peers count, so the result can fall: with open peers at heights 120 and 90, closing
  // the first leaves 90.
  uint64_t best = 0;
  std::lock_guard<std::mutex> lock(peers_mutex_);
  for (const auto& [id, conn] : peers_) {
    if (conn->IsOpen()) best = std::max(best, conn->peer_height_.load());
  }
  best_peer_height_ = best;
}

}  // namespace murn::net
