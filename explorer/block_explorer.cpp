#include "explorer/block_explorer.h"

#include <vector>

#include "core/compat_socket.h"

namespace murn::explorer {

BlockExplorer::BlockExplorer(Blockchain* chain, Mempool* mempool) : chain_(chain), mempool_(mempool) {}

BlockExplorer::~BlockExplorer() { Stop(); }

bool BlockExplorer::Start() {
  compat::ListenerLimits limits;
  limits.max_connections = options_.max_connections;
  limits.request_deadline = options_.request_deadline;
  HttpResponse busy;
  busy.status = 503;
  busy.status_text = "Service Unavailable";
  limits.busy_reply = busy.Serialize();
  return listener_.Start(port_, 16, limits, [this](int fd, compat::SteadyTime deadline) {
    HandleRequest(fd, deadline);
  });
}

void BlockExplorer::Stop() { listener_.Stop(); }

std::string BlockExplorer::ReadRequest(int fd, compat::SteadyTime deadline) {
  std::string text;
  std::vector<uint8_t> buf(MAX_REQUEST_BYTES);
  while (text.size() < MAX_REQUEST_BYTES) {
    long n = compat::RecvBefore(fd, buf.data(), MAX_REQUEST_BYTES - text.size(), deadline);
    if (n <= 0) break;
    size_t from = text.size() >= 3 ? text.size() - 3 : 0;
    text.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(n));
    if (text.find("\r\n\r\n", from) != std::string::npos || text.find("\n\n", from) != std::string::npos) break;
  }
  // The request text ends at its first NUL byte.
  size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

void BlockExplorer::HandleRequest(int fd, compat::SteadyTime deadline) {
  struct ActiveGuard {
    std::atomic<uint64_t>& n;
    explicit ActiveGuard(std::atomic<uint64_t>& c) : n(c) { ++n; }
    ~ActiveGuard() { --n; }
  } active(active_handlers_);
  std::string reply;
  try {
    const std::string text = ReadRequest(fd, deadline);
    listener_.MarkRequestRead(fd);
    // Not a byte before the deadline or the peer's close: no request to
    // answer. A browser may send on a socket it opened ahead of use after
    // that, and would take a reply written now for its own request.
    if (text.empty()) {
      ++requests_served_;
      return;
    }
    HttpRequest req = HttpRequest::Parse(text);
    req.peer_address = compat::PeerAddress(fd);
    reply = Route(req).Serialize();
  } catch (...) {
    HttpResponse failed = HttpResponse::JSON("{\"error\":\"Internal error\"}", 500);
    failed.status_text = "Internal Server Error";
    reply = failed.Serialize();
  }
  auto send_deadline = std::chrono::steady_clock::now() + options_.send_timeout;
  compat::SendAllBefore(fd, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), send_deadline);
  ++requests_served_;
}

}  // namespace murn::explorer
