#include "cli/keep_alive.h"


#include "cli/args.h"
#include "core/compat_signals.h"
#include "net/node_server.h"

namespace murn::cli {

KeepAlive::KeepAlive(const std::vector<std::string>& entries, uint16_t default_port) {
  for (const std::string& text : entries) {
    std::optional<std::pair<std::string, uint16_t>> hp = SplitHostPort(text, default_port);
    if (!hp) continue;
    Entry e;
    e.host = hp->first;
    e.port = hp->second;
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
    if (server->IsPeerOpen(id)) continue;
    e.running->store(true);
    ++dials_started_;
    // The dial thread, and the peer loop it starts, inherit a mask without
    // the stop signals: those belong to the main thread.
    compat::StopSignalsBlocked blocked;
    e.dial = std::thread([server, host = e.host, port = e.port, running = e.running] {
      server->ConnectTo(host, port);
      running->store(false);
    });
  }
}

}  // namespace murn::cli
