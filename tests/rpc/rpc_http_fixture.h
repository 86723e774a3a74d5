// An RpcHttpServer on a run-time port with a settable clock, over a
// regression-test chain holding only its genesis block.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "kit/chain_harness.h"
#include "kit/loopback_client.h"
#include "rpc/rpc_http_server.h"
#include "rpc/rpc_server.h"

namespace murn::testkit {

// The only token the server accepts. Tests build wrong tokens by altering it.
inline const std::string kToken = "7f3a9c1e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";
// Passed as cors_origin and echoed in every CORS header.
inline const std::string kOrigin = "https://wallet.example.invalid";

// The CORS header lines expected on every reply except 413.
inline std::string Cors() {
  return "Access-Control-Allow-Origin: " + kOrigin +
         "\r\nAccess-Control-Allow-Methods: POST, OPTIONS\r\nAccess-Control-Allow-Headers: Content-Type, "
         "Authorization\r\n";
}

// The expected full JSON reply. The caller's status line and extra headers come first, then the
// fixed headers, a Content-Length of the body's byte count, a close, and the body.
inline std::string JsonReply(const std::string& head, const std::string& body) {
  return head + "Content-Type: application/json\r\n" + Cors() + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// An empty auth omits the header line entirely, which differs from sending a header with an empty
// value.
inline std::string Post(const std::string& body, const std::string& auth = "Authorization: Bearer " + kToken) {
  std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  if (!auth.empty()) head += auth + "\r\n";
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Serves an RpcServer with no pool or other parts behind it, over a chain holding only genesis.
class RpcHttpTest : public ::testing::Test {
 protected:
  RpcHttpTest() { chain_.InsertGenesis(); }

  // Port 0 lets the system choose, and BoundPort is read back only after Start. The origin and
  // clock are set here whatever options the caller gives.
  void StartServer(RpcHttpOptions options = {}, std::string page = "") {
    options.cors_origin = kOrigin;
    // The server reads time through now_, so a test moves the clock by adding seconds to it.
    options.clock = [this] { return now_.load(); };
    server_ = std::make_unique<RpcHttpServer>(&rpc_, 0, std::move(page), kToken, std::move(options));
    ASSERT_TRUE(server_->Start());
    port_ = server_->BoundPort();
    ASSERT_NE(port_, 0);
  }
  // A test needing other options or a page resets server_ and calls StartServer again.
  void SetUp() override { StartServer(); }

  std::string Send(const std::string& request, const char* source = "127.0.0.1") {
    return Exchange(port_, request, source);
  }

  size_t OpenConnections() const { return server_->OpenConnections(); }

  kit::ChainHarness chain_;
  RpcServer rpc_{&chain_.chain, nullptr, nullptr};
  // Atomic because server threads read it while the test body advances it.
  std::atomic<int64_t> now_{1'700'000'000};
  std::unique_ptr<RpcHttpServer> server_;
  uint16_t port_ = 0;
};

}  // namespace murn::testkit
