// The block explorer's web server: one HTTP request per connection on
// 127.0.0.1, answered by Route.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/loopback_listener.h"
#include "explorer/http_message.h"
#include "rpc/order_book.h"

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
  // The reverse proxy's address: only requests from it name their client
  // with "X-Real-IP". Empty: no proxy is trusted.
  std::string trusted_proxy;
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

  // The explorer's own order book, used when there is no RPC service.
  OrderBook book_;
  // Steady clock of the posting limit's windows; tests move it.
  std::function<std::chrono::steady_clock::time_point()> steady_now_ = [] {
    return std::chrono::steady_clock::now();
  };

  // The exchange and token endpoints.
  HttpResponse ServeAPIOrderBook(const HttpRequest& req);
  HttpResponse ServeAPIPrice(const HttpRequest& req);
  HttpResponse ServeAPIPostOrder(const HttpRequest& req);
  HttpResponse ServeAPICancelOrder(const HttpRequest& req);
  HttpResponse ServeAPITokenBalance(const HttpRequest& req);
  HttpResponse ServeAPISendToken(const HttpRequest& req);
  HttpResponse ServeAPITokenHistory(const HttpRequest& req);

 private:
  // Counts one posting of the request's client; false once it is over the
  // limit of its window.
  bool CountPosting(const HttpRequest& req);
  std::string ClientKey(const HttpRequest& req) const;

  std::mutex order_rate_mutex_;
  // client key -> (postings in the window, window start)
  std::unordered_map<std::string, std::pair<int, std::chrono::steady_clock::time_point>> order_rate_;

  void HandleRequest(int fd, compat::SteadyTime deadline);
  // Whatever arrived until the end of the header block, the size limit, the
  // end of the stream or the deadline.
  static std::string ReadRequest(int fd, compat::SteadyTime deadline);

  ExplorerOptions options_;
  compat::LoopbackListener listener_;
};

}  // namespace murn::explorer
