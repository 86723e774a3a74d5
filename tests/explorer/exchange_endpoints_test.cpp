/*
 * Calls BlockExplorer's exchange and token endpoints directly with parsed HttpRequest values, with
 * no sockets. The Exchange fixture gives the explorer's own order book a settable wall clock. It
 * can also attach an RpcServer whose book reads the same clock, and the endpoints then answer
 * through that server. The explorer's steady clock, which drives the per-client posting limit, is
 * also replaced, so tests move time forward instead of sleeping. Most tests run against both the
 * local and the RPC book and compare exact JSON bodies, including the different error texts the
 * two paths give. Each Post comes from a new peer address, so the posting limit matters only in
 * the tests about it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/base58.h"
#include "explorer/block_explorer.h"
#include "ledgers/token_ledger.h"
#include "rpc/rpc_server.h"

namespace murn::explorer {
namespace {

using namespace std::chrono_literals;
using Endpoint = HttpResponse (BlockExplorer::*)(const HttpRequest&);

// Base58Check encoding of 20 bytes all equal to n, so each n gives a distinct address. The default
// version is one the books accept; Addr(5, 0x05) is refused as not for this network.
std::string Addr(uint8_t n, uint8_t version = 0x32) { return Base58CheckEncode(version, Bytes(20, n)); }

// Extracts the 32 lowercase hex digits of cancel_secret from a posting reply; it returns empty for
// error replies.
std::string Secret(const std::string& reply) {
  std::smatch m;
  static const std::regex re("\"cancel_secret\":\"([0-9a-f]{32})\"");
  return std::regex_search(reply, m, re) ? m[1].str() : "";
}

// An explorer with or without an RPC service, both books on movable clocks.
struct Exchange {
  // The clock lambdas capture this, so an Exchange must stay where it was built and must never be
  // copied or moved.
  explicit Exchange(bool with_rpc) {
    if (with_rpc) {
      rpc = std::make_unique<RpcServer>(nullptr, nullptr, nullptr);
      rpc->book_.SetClock([this] { return wall; });
      explorer.rpc_ = rpc.get();
    }
    explorer.book_.SetClock([this] { return wall; });
    explorer.steady_now_ = [this] { return steady; };
  }
  static HttpRequest Request(const std::string& path, const std::string& peer = "127.0.0.1",
                             const std::string& headers = "") {
    // The request has no body; headers passed in must each end in CRLF, and the final CRLF closes
    // the header block.
    HttpRequest req = HttpRequest::Parse("GET " + path + " HTTP/1.1\r\n" + headers + "\r\n");
    req.peer_address = peer;
    return req;
  }
  // Every endpoint answers 200 with application/json, refusals included; errors travel only as
  // {"error":...} bodies.
  std::string Get(Endpoint endpoint, const std::string& path, const std::string& peer = "127.0.0.1") {
    HttpResponse r = (explorer.*endpoint)(Request(path, peer));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "application/json");
    return r.body;
  }
  // A posting from a client of its own, so no limit applies.
  std::string Post(const std::string& query) {
    return Get(&BlockExplorer::ServeAPIPostOrder, "/api/postorder?" + query, "127.0.0." + std::to_string(++client));
  }
  std::string Book() { return Get(&BlockExplorer::ServeAPIOrderBook, "/api/orderbook"); }

  std::unique_ptr<RpcServer> rpc;
  BlockExplorer explorer{nullptr, nullptr};
  // Seconds since the epoch; this value shows up as the time of every trade made before the clock
  // is moved.
  int64_t wall = 1'700'000'000;
  std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
  int client = 0;
};

TEST(ExchangeEndpoints, LocalBookWritesItsOwnForms) {
  Exchange x(false);
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPIPrice, "/api/price"),
            "{\"last\":0.000000,\"bid\":0.000000,\"ask\":0.000000,\"high_24h\":0.000000,\"low_24h\":0.000000,"
            "\"volume_24h\":0.000000,\"change_pct\":0.000000}");
  std::string first = x.Post("side=buy&price=2&amount=10&address=" + Addr(1));
  // The first order of a fresh book gets id 1.
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(\{"order_id":1,"cancel_secret":"[0-9a-f]{32}"\})"))) << first;
  x.Post("side=sell&price=1&amount=4&address=" + Addr(2));
  x.Post("side=sell&price=0.000001&amount=100&address=" + Addr(3));
  // Buy 10 at 2, then sell 4 at 1, trades 4 at 1. The sell of 100 at 0.000001 then fills the
  // remaining 6 of the buy at 1e-06. That leaves only order 3 on the asks, with filled 6, and
  // trades listed oldest first.
  EXPECT_EQ(x.Book(),
            "{\"bids\":[],\"asks\":[{\"id\":3,\"side\":\"sell\",\"price\":1e-06,\"amount\":100,\"filled\":6,"
            "\"address\":\"" + Addr(3) + "\"}],\"trades\":[{\"price\":1,\"amount\":4,\"time\":1700000000},"
            "{\"price\":1e-06,\"amount\":6,\"time\":1700000000}]}");
  // Volume 10 = 4 + 6; the high and low are the two trade prices, and the bid is 0 because the buy
  // was fully filled.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPIPrice, "/api/price"),
            "{\"last\":1.000000,\"bid\":0.000000,\"ask\":0.000001,\"high_24h\":1.000000,\"low_24h\":0.000001,"
            "\"volume_24h\":10.000000,\"change_pct\":0.000000}");
  // Trades all older than a day: the local ticker's low is 0, and the
  // order, as old, has expired.
  x.wall += 2 * 86'400;
  // 2 × 86,400 s later nothing falls in the 24 h window, so high, low and volume drop to 0 while
  // last keeps 1.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPIPrice, "/api/price"),
            "{\"last\":1.000000,\"bid\":0.000000,\"ask\":0.000000,\"high_24h\":0.000000,\"low_24h\":0.000000,"
            "\"volume_24h\":0.000000,\"change_pct\":0.000000}");
  // The expired ask has left the book, but the trade list still holds both old trades.
  EXPECT_EQ(x.Book(),
            "{\"bids\":[],\"asks\":[],\"trades\":[{\"price\":1,\"amount\":4,\"time\":1700000000},"
            "{\"price\":1e-06,\"amount\":6,\"time\":1700000000}]}");
}

// With an RPC service the explorer's own book stays empty, and orders and quotes come from the RPC
// book.
TEST(ExchangeEndpoints, WithTheRpcServiceTheRpcBookAnswers) {
  Exchange x(true);
  x.Post("side=buy&price=2&amount=10&address=" + Addr(1));
  x.Post("side=sell&price=1&amount=4&address=" + Addr(2));
  auto result = [&](const std::string& method) {
    // result() slices the text between "result": and ,"error", so it relies on result coming
    // before error in the reply.
    std::string r = x.rpc->Handle("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":[]}");
    size_t a = r.find("\"result\":") + 9;
    return r.substr(a, r.rfind(",\"error\"") - a);
  };
  EXPECT_EQ(x.Book(), result("getorderbook"));
  // The RPC book prints amounts with 8 decimals, unlike the local book's plain numbers.
  EXPECT_NE(x.Book().find("\"filled\":4.00000000"), std::string::npos);
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPIPrice, "/api/price"), result("getprice"));
  EXPECT_TRUE(x.explorer.book_.Orders().empty());
  // An order posted through the RPC service shows on the explorer.
  x.rpc->Handle("{\"id\":1,\"method\":\"postorder\",\"params\":[\"sell\",\"7\",\"1\",\"" + Addr(3) + "\"]}");
  EXPECT_NE(x.Book().find("\"price\":7.00000000"), std::string::npos);
}

// The same refusals on both books; every one leaves the book as it was.
TEST(ExchangeEndpoints, PostingRefusalsOnBothBooks) {
  const std::string a = Addr(5);
  std::string bad_checksum = a;
  // Swaps the last character between '2' and '3', so it always changes and the checksum no longer
  // matches.
  bad_checksum.back() = bad_checksum.back() == '2' ? '3' : '2';
  struct Case {
    std::string query;
    std::string local;  // answer of the explorer's own book
    std::string rpc;    // answer through the RPC service
  };
  const std::string positive = "{\"error\":\"Price and amount must be positive\"}";
  const std::string positive_rpc = "{\"error\":\"Price and amount must be positive finite numbers\"}";
  const std::string range = "{\"error\":\"Price above 1000000000 or amount above 21000000\"}";
  const std::string side = "{\"error\":\"Side must be buy or sell\"}";
  const std::string addr = "{\"error\":\"Invalid address for this network\"}";
  const std::string missing = "{\"error\":\"Missing params\"}";
  // Unparsable numbers get the local "positive" text, while the RPC path passes on the stod
  // message. The rest cover limits, case-sensitive sides, HTML in the side, bad or foreign
  // addresses and JSON fragments, and every one is refused.
  const std::vector<Case> cases = {
      {"side=buy&price=1&amount=2", missing, missing},
      {"side=&price=1&amount=2&address=" + a, missing, missing},
      {"side=buy&price=abc&amount=1&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=1e400&amount=1&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=nan&amount=1&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=inf&amount=1&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=0x1p3&amount=1&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=1&amount=5MURN&address=" + a, positive, "{\"error\":\"stod\"}"},
      {"side=buy&price=-1&amount=1&address=" + a, positive, positive_rpc},
      {"side=buy&price=1&amount=0&address=" + a, positive, positive_rpc},
      {"side=buy&price=1000000001&amount=1&address=" + a, range, range},
      {"side=sell&price=1&amount=21000001&address=" + a, range, range},
      {"side=BUY&price=1&amount=1&address=" + a, side, side},
      {"side=%3Cimg%20src=x%20onerror=alert(1)%3E&price=1&amount=1&address=" + a, side, side},
      {"side=<img/src=x/onerror=alert(1)>&price=1&amount=1&address=" + a, side, side},
      {"side=buy&price=1&amount=1&address=" + bad_checksum, addr, addr},
      {"side=buy&price=1&amount=1&address=" + Addr(5, 0x05), addr, addr},
      {"side=buy&price=1&amount=1&address=" + std::string(60'000, 'M'), addr, addr},
      {"side=buy&price=1&amount=1&address=M\"]\\", addr, addr},
      {"side=buy\",\"sell&price=1&amount=1&address=" + a, side, side},
  };
  for (bool with_rpc : {false, true}) {
    Exchange x(with_rpc);
    // One resting sell, so each refused posting is checked against a non-empty book.
    x.Post("side=sell&price=9&amount=1&address=" + Addr(1));
    const std::string before = x.Book();
    // The book that actually receives postings, so its order counter can be watched.
    const OrderBook& book = with_rpc ? x.rpc->book_ : x.explorer.book_;
    for (const auto& c : cases) {
      uint64_t last = book.LastOrderId();
      EXPECT_EQ(x.Post(c.query), with_rpc ? c.rpc : c.local) << c.query.substr(0, 60);
      EXPECT_EQ(x.Book(), before);
      // Only postings that reach a book use up a number.
      EXPECT_EQ(book.LastOrderId(), last + (c.local == missing ? 0 : 1));
    }
  }
}

TEST(ExchangeEndpoints, QueryTextReachesTheRpcServiceValueByValue) {
  Exchange x(true);
  std::vector<RpcServer::Params> seen;
  // Records the parameters instead of posting, to see how query values are split.
  x.rpc->methods_["postorder"] = [&](const RpcServer::Params& p) {
    seen.push_back(p);
    return std::string("{\"order_id\":1}");
  };
  // Quotes, brackets, backslashes and JSON fragments in the address must still arrive as exactly
  // four parameters, with side and amount unchanged.
  for (const std::string value : {"a\"b", "a]b", "a\\b", "\",\"sell", "x\"]}"}) {
    EXPECT_EQ(x.Post("side=buy&price=1&amount=2&address=" + value), "{\"order_id\":1}");
    ASSERT_EQ(seen.back().size(), 4u) << value;
    EXPECT_EQ(seen.back()[0], "buy");
    EXPECT_EQ(seen.back()[2], "2");
  }
  // An RPC error reply is answered as an object holding its message.
  x.rpc->methods_.erase("postorder");
  std::string local = x.Post("side=buy&price=1&amount=2&address=" + Addr(1));
  EXPECT_EQ(local, "{\"error\":\"Method not found: postorder\"}");
}

TEST(ExchangeEndpoints, PostingLimitPerClient) {
  Exchange x(false);
  // Every posting here uses the same valid query, so only the peer and the headers vary.
  auto post = [&](const std::string& peer, const std::string& headers = "") {
    return x.explorer.ServeAPIPostOrder(Exchange::Request("/api/postorder?side=buy&price=1&amount=1&address=" + Addr(1),
                                                       peer, headers)).body;
  };
  const std::string limited = "{\"error\":\"Rate limit exceeded. Max 5 orders per minute.\"}";
  // A posting missing a value still counts.
  EXPECT_EQ(x.explorer.ServeAPIPostOrder(Exchange::Request("/api/postorder?side=buy", "127.0.0.9")).body,
            "{\"error\":\"Missing params\"}");
  for (int i = 0; i < 4; ++i) EXPECT_NE(post("127.0.0.9").find("order_id"), std::string::npos);
  EXPECT_EQ(post("127.0.0.9"), limited);
  // Another peer has its own window; X-Real-IP from an untrusted peer is ignored.
  EXPECT_NE(post("127.0.0.10", "X-Real-IP: 127.0.0.9\r\n").find("order_id"), std::string::npos);
  // 59 s after the first posting its window is still open; one more second frees it.
  x.steady += 59s;
  EXPECT_EQ(post("127.0.0.9"), limited);
  x.steady += 1s;
  EXPECT_NE(post("127.0.0.9").find("order_id"), std::string::npos);

  // Behind the trusted proxy each X-Real-IP is a client; without it the
  // proxy's own address is the key.
  Exchange y(false);
  ExplorerOptions options;
  options.trusted_proxy = "127.0.0.2";
  y.explorer.SetOptions(options);
  auto via_proxy = [&](const std::string& headers) {
    return y.explorer.ServeAPIPostOrder(
        Exchange::Request("/api/postorder?side=buy&price=1&amount=1&address=" + Addr(1), "127.0.0.2", headers)).body;
  };
  for (int i = 0; i < 5; ++i) EXPECT_NE(via_proxy("X-Real-IP: 10.0.0.1\r\n").find("order_id"), std::string::npos);
  EXPECT_EQ(via_proxy("X-Real-IP: 10.0.0.1\r\n"), limited);
  EXPECT_NE(via_proxy("X-Real-IP: 10.0.0.2\r\n").find("order_id"), std::string::npos);
  // Without the header the proxy's own address is a sixth client with its own five postings.
  for (int i = 0; i < 5; ++i) EXPECT_NE(via_proxy("").find("order_id"), std::string::npos);
  EXPECT_EQ(via_proxy(""), limited);
}

TEST(ExchangeEndpoints, ExpiredClientsArePrunedAboveTheKeyLimit) {
  Exchange x(false);
  auto post = [&](const std::string& peer) {
    return x.explorer.ServeAPIPostOrder(Exchange::Request("/api/postorder?side=buy", peer)).body;
  };
  for (int i = 0; i < 1100; ++i) post("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  for (int i = 0; i < 5; ++i) post("127.0.0.1");
  x.steady += 60s;
  // The pruning posting drops every expired window, the limited client's too.
  post("127.0.0.3");
  x.steady += 1s;
  EXPECT_EQ(post("127.0.0.1"), "{\"error\":\"Missing params\"}");
}

TEST(ExchangeEndpoints, CancelOnBothBooks) {
  for (bool with_rpc : {false, true}) {
    Exchange x(with_rpc);
    std::vector<std::string> secrets;
    // Seven buys at the same price never match, so ids 1 to 7 all stay on the book with their
    // secrets.
    for (int i = 0; i < 7; ++i) secrets.push_back(Secret(x.Post("side=buy&price=1&amount=1&address=" + Addr(1))));
    const std::string before = x.Book();
    const std::string refused = "{\"error\":\"Order not found or cancel secret wrong\"}";
    struct Case {
      std::string path;
      std::string reply;
    };
    // A non-numeric id, trailing junk and a 20-digit id beyond the 64-bit range are all "Invalid
    // order id". Wrong ids and wrong, empty, missing or padded secrets all get the same refusal,
    // which does not tell which part was wrong.
    const std::vector<Case> cases = {
        {"/api/cancelorder", "{\"error\":\"Missing id\"}"},
        {"/api/cancelorder?id=x", "{\"error\":\"Invalid order id\"}"},
        {"/api/cancelorder?id=7x&secret=" + secrets[6], "{\"error\":\"Invalid order id\"}"},
        {"/api/cancelorder?id=99999999999999999999&secret=" + secrets[6], "{\"error\":\"Invalid order id\"}"},
        {"/api/cancelorder?id=7", refused},
        {"/api/cancelorder?id=7&secret=", refused},
        {"/api/cancelorder?id=7&secret=" + secrets[5], refused},
        {"/api/cancelorder?id=8&secret=" + secrets[6], refused},
        {"/api/cancelorder?id=7&secret=" + secrets[6] + "\"]", refused},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(x.Get(&BlockExplorer::ServeAPICancelOrder, c.path), c.reply) << c.path;
      EXPECT_EQ(x.Book(), before);
    }
    // The RPC book answers a bare true, and the local book an object. Extra parameters and
    // parameter order do not matter.
    EXPECT_EQ(x.Get(&BlockExplorer::ServeAPICancelOrder, "/api/cancelorder?id=7&x=1&secret=" + secrets[6]),
              with_rpc ? "true" : "{\"cancelled\":true,\"id\":7}");
    // A cancelled order cannot be cancelled again.
    EXPECT_EQ(x.Get(&BlockExplorer::ServeAPICancelOrder, "/api/cancelorder?id=7&x=1&secret=" + secrets[6]), refused);
    EXPECT_EQ(x.Get(&BlockExplorer::ServeAPICancelOrder, "/api/cancelorder?secret=" + secrets[0] + "&id=1"),
              with_rpc ? "true" : "{\"cancelled\":true,\"id\":1}");
  }
}

TEST(ExchangeEndpoints, TokenEndpoints) {
  Exchange x(false);
  // With no token ledger attached, both endpoints give fixed empty answers.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPITokenBalance, "/api/tokenbalance?address=" + Addr(1)), "{\"balance\":0}");
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPITokenHistory, "/api/tokenhistory"), "{\"transfers\":[]}");
  OnChainTokenLedger tokens;
  x.explorer.tokens_ = &tokens;
  // WBTC is the token used when none is given; amounts print with six decimals.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPITokenBalance, "/api/tokenbalance?address=" + Addr(1)),
            "{\"token\":\"WBTC\",\"address\":\"" + Addr(1) + "\",\"balance\":0.000000,\"supply\":0.000000}");
  {
    // Fills the ledger's private maps under its own mutex.
    std::lock_guard<std::mutex> lock(tokens.mutex_);
    // 150,000,000 units shows as 1.500000, a divisor of 100,000,000.
    tokens.balances_["WBTC:" + Addr(1)] = 150'000'000;
    tokens.supply_["WBTC"] = 250'000'000;
    for (int i = 0; i < 60; ++i) {
      TokenTransferRecord r;
      // 64-character txids whose last digit is i % 10, so they repeat every ten records.
      r.txid = std::string(63, '0') + std::to_string(i % 10);
      r.token = "WBTC";
      r.from = i % 2 ? Addr(1) : Addr(2);
      r.to = "<script>\"\x01";
      r.amount = static_cast<uint64_t>(i);
      r.memo = "memo \"</script>";
      tokens.history_.push_back(r);
    }
  }
  // An empty token parameter also falls back to WBTC.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPITokenBalance, "/api/tokenbalance?token=&address=" + Addr(1)),
            "{\"token\":\"WBTC\",\"address\":\"" + Addr(1) + "\",\"balance\":1.500000,\"supply\":2.500000}");
  // An address that is not valid is still answered, JSON-escaped, with balance 0.
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPITokenBalance, "/api/tokenbalance?address=<script>\"x"),
            "{\"token\":\"WBTC\",\"address\":\"<script>\\\"x\",\"balance\":0.000000,\"supply\":2.500000}");
  auto count = [](const std::string& body) {
    size_t n = 0;
    for (size_t at = body.find("\"txid\""); at != std::string::npos; at = body.find("\"txid\"", at + 1)) ++n;
    return n;
  };
  std::string all = x.Get(&BlockExplorer::ServeAPITokenHistory, "/api/tokenhistory");
  // 60 records yield 50, starting with the newest, history_.back().
  EXPECT_EQ(count(all), 50u);
  EXPECT_EQ(all.rfind("{\"transfers\":[" + tokens.TransferToJSON(tokens.history_.back()) + ",", 0), 0u);
  EXPECT_NE(all.find("\"to\":\"<script>\\\"\\u0001\""), std::string::npos);
  std::string mine = x.Get(&BlockExplorer::ServeAPITokenHistory, "/api/tokenhistory?address=" + Addr(1));
  // Odd i makes Addr(1) the sender of 30 records, but the filtered reply holds 20 and no transfer
  // from Addr(2).
  EXPECT_EQ(count(mine), 20u);
  EXPECT_EQ(mine.find(Addr(2)), std::string::npos);
  EXPECT_EQ(x.Get(&BlockExplorer::ServeAPISendToken, "/api/sendtoken?to=" + Addr(1) + "&amount=5"),
            "{\"error\":\"Token transfers are not available via the explorer. Use the wallet app.\"}");
}

// RPC connection threads and explorer threads on the one RPC book.
TEST(ExchangeEndpoints, ParallelRpcAndExplorerTraffic) {
  Exchange x(true);
  std::atomic<int> cancelled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 150; ++i) {
        // Sides alternate and prices cycle from 1 to 4, so postings match each other while others
        // read and cancel.
        std::string side = (t + i) % 2 ? "sell" : "buy";
        std::string price = std::to_string(1 + i % 4);
        std::string reply;
        if (t < 2) {
          reply = x.explorer
                      .ServeAPIPostOrder(Exchange::Request("/api/postorder?side=" + side + "&price=" + price +
                                                            "&amount=1&address=" + Addr(static_cast<uint8_t>(t * 50 + i % 50)),
                                                        "127.1." + std::to_string(t) + "." + std::to_string(i)))
                      .body;
        } else {
          reply = x.rpc->Handle("{\"id\":1,\"method\":\"postorder\",\"params\":[\"" + side + "\",\"" + price +
                                "\",\"1\",\"" + Addr(static_cast<uint8_t>(t * 50 + i % 50)) + "\"]}");
        }
        std::string secret = Secret(reply);
        ASSERT_FALSE(secret.empty()) << reply;
        size_t at = reply.find("\"order_id\":") + 11;
        // The id is the text between "order_id": and the next comma.
        std::string id = reply.substr(at, reply.find(',', at) - at);
        if (i % 3 == 0) {
          std::string r = x.explorer.ServeAPICancelOrder(Exchange::Request("/api/cancelorder?id=" + id + "&secret=" + secret))
                              .body;
          // A cancel can fail when matching has already filled the order, so only successes are
          // counted.
          if (r == "true") ++cancelled;
        }
        x.explorer.ServeAPIOrderBook(Exchange::Request("/api/orderbook"));
        x.explorer.ServeAPIPrice(Exchange::Request("/api/price"));
      }
    });
  }
  for (auto& th : threads) th.join();
  // 600 ids used up means no posting was lost or numbered twice under concurrency.
  EXPECT_EQ(x.rpc->book_.LastOrderId(), 600u);
  EXPECT_GT(cancelled.load(), 0);
}

}  // namespace
}  // namespace murn::explorer
