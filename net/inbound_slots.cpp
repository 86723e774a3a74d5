// Inbound slots that idle sockets cannot hold: a handshake deadline, a cap
// per remote address, and, when every slot is taken, eviction of the oldest
// connection that has not completed its handshake.
#include <algorithm>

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
  return !full || EvictOldestUnshakenLocked();
}

// Under peers_mutex_. The evicted connection's slot is given back here, so
// the new one can take it before the old loop has noticed.
bool NodeServer::EvictOldestUnshakenLocked() {
  auto oldest = peers_.end();
  for (auto it = peers_.begin(); it != peers_.end(); ++it) {
    const Connection& c = *it->second;
    if (!c.inbound_ || c.handshake_done_.load() || !c.IsOpen() || c.slot_released_) continue;
    if (oldest == peers_.end() || c.opened_at_ < oldest->second->opened_at_) oldest = it;
  }
  if (oldest == peers_.end()) return false;
  std::shared_ptr<Connection> conn = oldest->second;
  conn->Shutdown();
  conn->slot_released_ = true;
  Decrement(inbound_count_);
  peers_.erase(oldest);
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
