// The block explorer's web server: one HTTP request per connection on
// 127.0.0.1, answered by Route.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/loopback_listener.h"
#include "explorer/http_message.h"

namespace murn {
class Blockchain;
class Mempool;
class OnChainTokenLedger;
class RpcServer;
class ValidatorRegistry;
class TierEngine;
}  // namespace murn

namespace murn::explorer {

struct ExplorerOptions {
  // From accept until the request's header block must have arrived.
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::milliseconds send_timeout{10'000};
  size_t max_connections = 64;
};

class BlockExplorer {
 public:
  static constexpr uint16_t DEFAULT_PORT = 8080;
  static constexpr size_t MAX_REQUEST_BYTES = 65'535;

  BlockExplorer(Blockchain* chain, Mempool* mempool);
  BlockExplorer(const BlockExplorer&) = delete;
  BlockExplorer& operator=(const BlockExplorer&) = delete;
  ~BlockExplorer();

  // Before Start; 0 picks a free port.
  void SetPort(uint16_t port) { port_ = port; }
  void SetOptions(const ExplorerOptions& options) { options_ = options; }
  uint16_t BoundPort() const { return listener_.BoundPort(); }
  // Listens on 127.0.0.1; false when the port cannot be bound.
  bool Start();
  // Why the last Start failed, in the system's words; empty after success.
  const std::string& StartError() const { return listener_.LastError(); }
  // Stops accepting and waits for every connection; idempotent.
  void Stop();

  HttpResponse Route(const HttpRequest& req);

  Blockchain* chain_;
  Mempool* mempool_;
  uint16_t port_ = DEFAULT_PORT;
  std::atomic<uint64_t> requests_served_{0};
  std::atomic<uint64_t> active_handlers_{0};
  OnChainTokenLedger* tokens_ = nullptr;
  RpcServer* rpc_ = nullptr;
  ValidatorRegistry* validators_ = nullptr;
  TierEngine* tiers_ = nullptr;
  std::string proposals_fallback_ = "[]";

 private:
  void HandleRequest(int fd, compat::SteadyTime deadline);
  // Whatever arrived until the end of the header block, the size limit, the
  // end of the stream or the deadline.
  static std::string ReadRequest(int fd, compat::SteadyTime deadline);

  ExplorerOptions options_;
  compat::LoopbackListener listener_;
};

}  // namespace murn::explorer
