#include "cli/keep_alive.h"

#include <mutex>

#include "cli/host_port_split.h"
#include "core/compat_signals.h"
#include "net/node_server.h"

namespace murn::cli {

KeepAlive::KeepAlive(const std::vector<std::string>& entries, uint16_t default_port) {
  for (const std::string& text : entries) {
    std::optional<HostPort> hp = SplitConnectEntry(text, default_port);
    if (!hp) continue;
    Entry e;
    e.host = hp->host;
    e.port = hp->port;
    entries_.push_back(std::move(e));
  }
}

KeepAlive::~KeepAlive() { Join(); }

void KeepAlive::Join() {
  for (Entry& e : entries_)
    if (e.dial.joinable()) e.dial.join();
}

void KeepAlive::Pass(net::NodeServer* server) {
  if (!server) return;
  for (Entry& e : entries_) {
    if (e.running->load()) continue;
    if (e.dial.joinable()) e.dial.join();
    const std::string id = e.host + ":" + std::to_string(e.port);
    bool open = false;
    {
      std::lock_guard<std::mutex> lock(server->peers_mutex_);
      auto it = server->peers_.find(id);
      open = it != server->peers_.end() && it->second->IsOpen();
    }
    if (open) continue;
    e.running->store(true);
    ++dials_started_;
    e.dial = std::thread([server, host = e.host, port = e.port, running = e.running] {
      // Stop signals belong to the main thread; the peer loop started from
      // here inherits the block.
      compat::BlockStopSignalsInThisThread();
      server->ConnectTo(host, port);
      running->store(false);
    });
  }
}

}  // namespace murn::cli
