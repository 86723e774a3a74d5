/*
 * Tests the explorer's HTTP routing against a running fixture chain, using tables of paths paired
 * with the exact status and body each should produce. The first table repeats every row under four
 * methods, and the second switches the RPC backend on and off. QueryValue is checked on raw
 * request lines, and a live socket run checks that every reply kind carries the same header lines
 * and matches the in-process answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/deployment_settings.h"
#include "explorer_fixture.h"
#include "kit/keys.h"
#include "kit/loopback_client.h"

namespace murn::explorer::testing {
namespace {

// The /api/rpc route gives this body with status 403 whether or not an RPC backend is attached.
constexpr char kRefusal[] = "{\"error\":\"Governance RPC disabled on explorer. Use the Murn Wallet app.\"}";

class RouterTest : public ExplorerFixture {
 protected:
  std::string addr_ = kit::TestKey(3, false).address;
};

// Which handler answered, told apart by the body it gives on this chain.
TEST_F(RouterTest, RouteTableSendsEachPathToItsAnswer) {
  // The generic not-found body echoes the full requested path, query included, and then closes the
  // JSON string and object.
  const std::string nf = "{\"error\":\"Not found: ";
  const std::string rest_nf = "{\"error\":\"Not found: REST resource not found\"}";
  // The fixture chain holds nothing for this key, so the expected balance is zero.
  const std::string balance = "{\"address\":\"" + addr_ + "\",\"balance\":0.00000000}";
  struct Row {
    std::string path;
    int status;
    std::string body;
  };
  // Percent escapes are not decoded, so M%41 comes back unchanged. Only the bare /api/rpc path is
  // refused, while /api/rpc?x=1 falls through to not found. Block hashes of 63 or 65 characters
  // miss the hash route. A twenty-digit height exceeds the 64-bit range and counts as invalid. The
  // mempool limit of 52428800 bytes is 50 × 1024 × 1024.
  const std::vector<Row> rows = {
      {"/api/balances?address=" + addr_, 200, balance},
      {"/api/balance?myaddress=" + addr_, 200, balance},
      {"/api/balance?address=M%41", 200, "{\"address\":\"M%41\",\"balance\":0.00000000}"},
      {"/api/rpc", 403, kRefusal},
      {"/api/rpc?x=1", 404, nf + "/api/rpc?x=1\"}"},
      {"/api", 404, nf + "/api\"}"},
      {"/wallet/x", 404, nf + "/wallet/x\"}"},
      {"/api/nothing", 404, nf + "/api/nothing\"}"},
      {"/api/v2/stats", 404, nf + "/api/v2/stats\"}"},
      {"/block/" + std::string(63, 'a'), 404, nf + "/block/" + std::string(63, 'a') + "\"}"},
      {"/block/" + std::string(65, 'a'), 404, nf + "/block/" + std::string(65, 'a') + "\"}"},
      {"/api/v1/nothing", 404, rest_nf},
      {"/api/v1/address", 404, rest_nf},
      {"/api/v1/tier", 404, rest_nf},
      {"/api/v1/balance", 404, rest_nf},
      {"/api/v1/block", 404, rest_nf},
      {"/block/height/abc", 404, "{\"error\":\"Not found: invalid block height\"}"},
      {"/block/height/99999999999999999999", 404, "{\"error\":\"Not found: invalid block height\"}"},
      {"/governance", 200, "<script>window.location='/';</script>"},
      {"/api/mempool", 200, "{\"count\":0,\"bytes\":0,\"max_count\":5000,\"max_bytes\":52428800,\"min_fee_rate\":1}"},
      {"/api/mempoolx", 404, nf + "/api/mempoolx\"}"},
      {"/api/proposals?x", 200, "[]"},
  };
  for (const Row& r : rows) {
    // HEAD and OPTIONS must return the same body as GET, not an empty one.
    for (const char* method : {"GET", "POST", "HEAD", "OPTIONS"}) {
      HttpResponse got = Get(r.path, method);
      EXPECT_EQ(got.status, r.status) << method << " " << r.path;
      EXPECT_EQ(got.body, r.body) << method << " " << r.path;
      // The status text stays "OK" even for 403 and 404 replies.
      EXPECT_EQ(got.status_text, "OK");
    }
  }
}

// The refusals and fallbacks of the router and its endpoints.
TEST_F(RouterTest, RefusalsTable) {
  const std::string hex64(64, 'e');
  struct Row {
    std::string path;
    bool with_rpc;
    int status;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"/api/rpc", false, 403, kRefusal},
      {"/api/rpc", true, 403, kRefusal},
      {"/api/tierstatus?address=", false, 200, "{\"error\":\"address required\"}"},
      {"/api/v1/block/7", false, 404, "{\"error\":\"Not found: block at height 7\"}"},
      {"/api/v1/block/7x?q", false, 404, "{\"error\":\"Not found: block 7x?q\"}"},  // not a height: read as a hash
      {"/api/v1/block/" + hex64, false, 404, "{\"error\":\"Not found: block " + hex64 + "\"}"},
      {"/api/v1/staking", false, 404, "{\"error\":\"Not found: REST resource not found\"}"},
      {"/api/proposals", false, 200, "[]"},
      {"/api/txhistory?address=", false, 200, "[]"},
      {"/api/utxos?address=nope", false, 200, "{\"utxos\":[]}"},
  };
  for (const Row& r : rows) {
    // A null rpc_ detaches the backend, and each row sets the pointer afresh, so rows do not
    // depend on one another.
    explorer_.rpc_ = r.with_rpc ? &rpc_ : nullptr;
    const HttpResponse got = Get(r.path);
    EXPECT_EQ(got.status, r.status) << r.path;
    EXPECT_EQ(got.body, r.body) << r.path;
  }
}

TEST_F(RouterTest, QueryValueReadsTheRawPath) {
  struct Row {
    std::string path, key, value;
  };
  // The key matches anywhere in the raw path, so myaddress= also yields address and address=
  // inside the path reads to the end. The value stops at '&', '+' and '%' stay raw, and a repeated
  // key returns its first value.
  const std::vector<Row> rows = {
      {"/api/x?address=Mabc&y=1", "address", "Mabc"}, {"/api/x?myaddress=Mq", "address", "Mq"},
      {"/address=in/path?z", "address", "in/path?z"}, {"/api/x?address=M%41+b", "address", "M%41+b"},
      {"/api/x?address=", "address", ""},           {"/api/x?other=1", "address", ""},
      {"/api/x?a=1&a=2", "a", "1"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(QueryValue(HttpRequest::Parse("GET " + r.path + " HTTP/1.1\r\n\r\n"), r.key), r.value) << r.path;
  }
}

// Every kind of answer, over a socket, carries the cross-origin line and
// the two security lines.
TEST_F(RouterTest, EveryReplyKindCarriesTheSecurityLines) {
  WithRpc();
  // Port 0 lets the system pick a free port, which BoundPort then reports.
  explorer_.SetPort(0);
  ASSERT_TRUE(explorer_.Start());
  // The leading \r\n requires these lines to follow another header line directly and in this
  // order.
  const std::string lines = std::string("\r\nAccess-Control-Allow-Origin: ") + EXPLORER_ORIGIN +
                            "\r\nX-Content-Type-Options: nosniff\r\n"
                            "Content-Security-Policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'\r\n";
  for (const char* path : {"/api/stats", "/api/rpc", "/nothing", "/governance", "/api/v1/nothing", "/", "/icon-192.png"}) {
    for (const char* method : {"GET", "POST", "HEAD", "OPTIONS"}) {
      const std::string reply =
          testkit::Exchange(explorer_.BoundPort(), std::string(method) + " " + path + " HTTP/1.1\r\n\r\n");
      EXPECT_NE(reply.find(lines), std::string::npos) << method << " " << path << "\n" << reply;
    }
  }
  // The same answer in process and over the wire, whatever the method.
  const std::string wire = testkit::Exchange(explorer_.BoundPort(), "POST /api/rpc HTTP/1.1\r\n\r\nbody");
  EXPECT_EQ(wire, Get("/api/rpc").Serialize());
  explorer_.Stop();
}

}  // namespace
}  // namespace murn::explorer::testing
