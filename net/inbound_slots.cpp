// Inbound slots that idle sockets cannot hold: a handshake deadline, a cap
// per remote address, and, when every slot is taken, eviction of a peer
// that has sent nothing new for longest at a crowded address.
#include <algorithm>
#include <unordered_map>

#include "net/node_server.h"

namespace murn::net {

size_t NodeServer::UnshakenInbound() const {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  size_t n = 0;
  for (const auto& [id, conn] : peers_) n += conn->inbound_ && conn->IsOpen() && !conn->handshake_done_.load();
  return n;
}

bool NodeServer::AdmitInbound(const std::string& ip) {
  std::lock_guard<std::mutex> lock(peers_mutex_);
  size_t open = 0;
  size_t from_ip = 0;
  for (const auto& [id, conn] : peers_) {
    if (!conn->IsOpen()) continue;
    ++open;
    if (conn->inbound_ && conn->host_ == ip) ++from_ip;
  }
  if (from_ip >= settings_.max_inbound_per_address) return false;
  const bool full = open >= MAX_OPEN_PEERS || inbound_count_.load() >= MAX_INBOUND_LOOPS;
  return !full || EvictInboundLocked();
}

// Under peers_mutex_. Among the addresses holding the most inbound
// connections, the connection that has gone longest without sending
// anything new goes, unless it delivered a valid block lately: silent or
// replaying peers cannot hold the slots, and an address cannot crowd out a
// lone honest peer by reconnecting. The evicted connection's slot is given
// back here, so the new one can take it before the old loop has noticed.
bool NodeServer::EvictInboundLocked() {
  const auto evictable = [](const Connection& c) { return c.inbound_ && c.IsOpen() && !c.slot_released_; };
  std::unordered_map<std::string, size_t> per_host;
  for (const auto& [id, conn] : peers_) {
    if (evictable(*conn)) ++per_host[conn->host_];
  }
  const int64_t guard_from =
      SteadyNanos(std::chrono::steady_clock::now() - std::chrono::nanoseconds(EVICTION_GUARD_AFTER_BLOCK));
  auto chosen = peers_.end();
  size_t chosen_host_count = 0;
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    const Connection& c = *it->second;
    if (!evictable(c)) continue;
    const int64_t block_at = c.last_block_ns_.load();
    if (block_at >= 0 && block_at >= guard_from) continue;
    const size_t host_count = per_host[c.host_];
    bool better = chosen == peers_.end() || host_count > chosen_host_count;
    if (!better && host_count == chosen_host_count) {
      const Connection& o = *chosen->second;
      const int64_t mine = c.last_novel_ns_.load(), theirs = o.last_novel_ns_.load();
      better = mine < theirs || (mine == theirs && c.opened_at_ < o.opened_at_);
    }
    if (better) {
      chosen = it;
      chosen_host_count = host_count;
    }
  }
  if (chosen == peers_.end()) return false;
  std::shared_ptr<Connection> conn = chosen->second;
  conn->Shutdown();
  conn->slot_released_ = true;
  Decrement(inbound_count_);
  peers_.erase(chosen);
  return true;
}

void NodeServer::StartHandshakeWatch() {
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    watch_running_ = true;
  }
  SpawnTracked([this] { HandshakeWatchLoop(); });
}

void NodeServer::StopHandshakeWatch() {
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    watch_running_ = false;
  }
  watch_cv_.notify_all();
}

// Closes accepted connections whose handshake is overdue; their loops then
// end on the failed read and give their slots back.
void NodeServer::HandshakeWatchLoop() {
  const auto period = std::clamp<std::chrono::milliseconds>(settings_.handshake_deadline / 10,
                                                            std::chrono::milliseconds(10), std::chrono::milliseconds(1'000));
  std::unique_lock<std::mutex> lock(watch_mutex_);
  while (watch_running_) {
    watch_cv_.wait_for(lock, period, [this] { return !watch_running_; });
    if (!watch_running_) return;
    lock.unlock();
    refusals_.Flush();
    const auto now = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> peers(peers_mutex_);
      for (auto& [id, conn] : peers_) {
        if (conn->inbound_ && !conn->handshake_done_.load() && now - conn->opened_at_ >= settings_.handshake_deadline)
          conn->Shutdown();
      }
    }
    lock.lock();
  }
}

}  // namespace murn::net
