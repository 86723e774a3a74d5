// The JSON-RPC front door: an HTTP/1.1 listener on 127.0.0.1 that reads one
// request per connection, checks the bearer token (with a lockout after
// repeated wrong tokens), hands the body to RpcServer::Handle and writes the
// answer back with the CORS lines of the web wallet.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/deployment_settings.h"
#include "core/loopback_listener.h"

namespace murn {

class RpcServer;

struct RpcHttpOptions {
  std::string cors_origin = WEB_WALLET_ORIGIN;
  // From accept until the whole request must have arrived.
  std::chrono::milliseconds request_deadline{10'000};
  // For writing the whole reply.
  std::chrono::milliseconds send_timeout{10'000};
  size_t max_connections = 64;
  // Wall-clock seconds for the lockout; the system clock when empty.
  std::function<int64_t()> clock;
};

class RpcHttpServer {
 public:
  static constexpr size_t MAX_HEADER_BYTES = 65'535;
  static constexpr uint32_t MAX_BODY_BYTES = 2'101'248;  // 2 MiB + 4 KiB
  static constexpr int LOCKOUT_ATTEMPTS = 10;
  static constexpr int64_t LOCKOUT_SECONDS = 300;
  static constexpr size_t FAILURE_MAP_PRUNE_SIZE = 1'024;

  struct AuthFailureRecord {
    int count = 0;
    int64_t first = 0;
  };

  // Throws std::invalid_argument for an empty token.
  RpcHttpServer(RpcServer* rpc, uint16_t port, std::string page, std::string token,
                RpcHttpOptions options = {});
  RpcHttpServer(const RpcHttpServer&) = delete;
  RpcHttpServer& operator=(const RpcHttpServer&) = delete;
  ~RpcHttpServer();

  // Listens on 127.0.0.1 at the port (0 picks one); false when it cannot.
  bool Start();
  // Stops accepting and waits for every connection; idempotent.
  void Stop();
  uint16_t BoundPort() const { return listener_.BoundPort(); }
  size_t OpenConnections() const { return listener_.OpenConnections(); }
  size_t FailureRecords();

  // The reply bytes for one complete request text from `peer` (the header
  // block and as much body as arrived); empty when nothing is to be sent.
  std::string ReplyTo(const std::string& request, const std::string& peer);

 private:
  void HandleConnection(int fd, compat::SteadyTime deadline);
  // Reads until the header block and the announced body are in, or a reply
  // that ends the request early (413) is due. False: close without reply.
  bool ReadRequest(int fd, compat::SteadyTime deadline, std::string& text);
  bool TokenAccepted(const std::string& request, size_t header_end, const std::string& peer,
                     std::string& refusal);
  int64_t Now() const;
  std::string Cors() const;
  std::string JsonReply(const std::string& head, const std::string& body) const;

  RpcServer* rpc_;
  uint16_t port_;
  std::string page_;
  std::string token_;
  RpcHttpOptions options_;
  std::mutex failures_mutex_;
  std::unordered_map<std::string, AuthFailureRecord> failures_;
  compat::LoopbackListener listener_;
};

}  // namespace murn
