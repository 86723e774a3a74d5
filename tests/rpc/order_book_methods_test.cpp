/*
 * Drives the order book through RpcServer's JSON-RPC handler, using a clock the tests control.
 * BookRpc builds request texts and points the book's clock at its own `now`; tests advance `now`
 * to trigger expiry and move the 24-hour ticker window. The tests cover: postorder replies, price
 * and time priority, trade retention, ticker figures, refusals that still use up order numbers,
 * book and per-address limits, expiry, a failing random source, cancel-secret checks, and
 * concurrent use. Replies are compared as whole strings, so field order and number formatting are
 * part of what is checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/base58.h"
#include "core/compat_random.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn {
namespace {

// Makes an address of 20 copies of byte n under the given version byte. The default form is
// accepted as it stands; 0x6F is accepted only after SetTestnet(true), and 0x05 is refused.
std::string Addr(uint8_t n, uint8_t version = 0x32) { return Base58CheckEncode(version, Bytes(20, n)); }

struct BookRpc {
  // Built with three null pointers. The order-book methods used here run without them.
  RpcServer rpc{nullptr, nullptr, nullptr};
  int64_t now = 1'700'000'000;
  BookRpc() {
    // The clock captures `this`, so a BookRpc must stay where it was built.
    rpc.book_.SetClock([this] { return now; });
  }

  // params is the finished inside of the JSON list.
  std::string Raw(const std::string& method, const std::string& params) const {
    // The method name and params are inserted as raw text, so callers must pass valid JSON.
    return rpc.Handle("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":[" + params + "]}");
  }
  std::string Call(const std::string& method, const std::vector<std::string>& params = {}) const {
    std::string list;
    // Each parameter is quoted as a JSON string, joined by commas.
    for (const auto& p : params) list += (list.empty() ? "" : ",") + JsonBuilder::String(p);
    return Raw(method, list);
  }
  std::string Post(const std::string& side, const std::string& price, const std::string& amount,
                   const std::string& address = Addr(1)) const {
    return Call("postorder", {side, price, amount, address});
  }
  // The cancel secret of an accepted posting's reply.
  static std::string Secret(const std::string& reply) {
    // Returns the 32 lowercase hex digits of cancel_secret, or "" when the reply has none, as with
    // a refused posting.
    std::smatch m;
    static const std::regex re("\"cancel_secret\":\"([0-9a-f]{32})\"");
    return std::regex_search(reply, m, re) ? m[1].str() : "";
  }
  std::string Result(const std::string& method) const {
    std::string r = Call(method);
    // Slices out the text between "result": and the last ,"error". This assumes the
    // result-then-error layout that Ok builds.
    size_t a = r.find("\"result\":") + 9, b = r.rfind(",\"error\"");
    return r.substr(a, b - a);
  }
};

// The full reply expected for request id 1, matching what Raw sends.
std::string Ok(const std::string& result) { return JsonBuilder::RpcResponse("1", result); }
std::string Err(int code, const std::string& message) { return JsonBuilder::RpcError("1", code, message); }

TEST(RpcOrderBook, PostAnswersNumberAndSecretAndMatchesAtTheSellPrice) {
  BookRpc b;
  // The first order of a fresh book is numbered 1.
  std::string first = b.Post("buy", "2", "10");
  ASSERT_TRUE(std::regex_match(first, std::regex(R"(\{"jsonrpc":"2.0","id":1,"result":\{"order_id":1,)"
                                                 R"("cancel_secret":"[0-9a-f]{32}"\},"error":null\})")))
      << first;
  // The sell at 1 for 4 meets the resting bid at 2 and trades at 1. The sell is filled and leaves
  // the book; the bid stays with 4 of its 10 filled.
  std::string second = b.Post("sell", "1", "4", Addr(2));
  EXPECT_NE(BookRpc::Secret(first), BookRpc::Secret(second));
  EXPECT_EQ(b.Result("getorderbook"),
            "{\"bids\":[{\"id\":1,\"side\":\"buy\",\"price\":2.00000000,\"amount\":10.00000000,"
            "\"filled\":4.00000000,\"address\":\"" + Addr(1) + "\"}],\"asks\":[],"
            "\"trades\":[{\"price\":1.00000000,\"amount\":4.00000000,\"time\":1700000000}]}");
  // Secrets appear in no view.
  EXPECT_EQ(b.Result("getorderbook").find(BookRpc::Secret(first)), std::string::npos);
  // The bid is the remaining bid's price. The ask reads 0 when there is no ask. High, low and
  // volume come from the single trade.
  EXPECT_EQ(b.Result("getprice"),
            "{\"last\":1.00000000,\"bid\":2.00000000,\"ask\":0.00000000,\"high_24h\":1.00000000,"
            "\"low_24h\":1.00000000,\"volume_24h\":4.00000000,\"change_pct\":0.00000000,\"pair\":\"MURN/USDT\"}");
}

TEST(RpcOrderBook, PriceThenTimePriority) {
  BookRpc b;
  b.Post("buy", "2", "5", Addr(1));
  b.Post("buy", "2", "5", Addr(2));
  b.Post("buy", "1.5", "5", Addr(3));
  b.Post("sell", "3", "5", Addr(4));  // above every bid: no trade
  EXPECT_TRUE(b.rpc.book_.Trades().empty());
  // Selling 5 at 1 fills order 1 completely, the earlier of the two bids at 2. Order 1 and the
  // sell both leave the book, so orders 2, 3 and 4 remain.
  b.Post("sell", "1", "5", Addr(5));  // fills the earliest of the two best bids
  auto orders = b.rpc.book_.Orders();
  ASSERT_EQ(orders.size(), 3u);
  EXPECT_EQ(orders[0].id, 2u);
  EXPECT_EQ(orders[0].filled, 0);
  EXPECT_EQ(orders[1].id, 3u);
  EXPECT_EQ(orders[2].id, 4u);

  // A buy sweeping two sells trades each at its own price, cheapest first.
  BookRpc c;
  c.Post("sell", "1.5", "0.6", Addr(1));
  c.Post("sell", "1", "0.4", Addr(2));
  c.Post("buy", "2", "1", Addr(3));
  // The buy fills completely across both sells, so the book is empty and only the two trades are
  // listed.
  EXPECT_EQ(c.Result("getorderbook"),
            "{\"bids\":[],\"asks\":[],\"trades\":[{\"price\":1.00000000,\"amount\":0.40000000,\"time\":1700000000},"
            "{\"price\":1.50000000,\"amount\":0.60000000,\"time\":1700000000}]}");
}

TEST(RpcOrderBook, TradesKeepTheNewestFiftyAndDustLeavesAtTheNextTrade) {
  BookRpc b;
  // 0.00005 coin at 5. With no buyer at that price it stays in the book until the next trade.
  b.Post("sell", "5", "0.00005", Addr(9));  // dust, no counter-order
  EXPECT_EQ(b.rpc.book_.Orders().size(), 1u);
  // Each pass posts a buy and a sell at price i one second later, so they trade at once. That
  // makes 51 trades priced 1 to 51.
  for (int i = 1; i <= 51; ++i) {
    b.now = 1'700'000'000 + i;
    b.Post("buy", std::to_string(i), "1", Addr(1));
    b.Post("sell", std::to_string(i), "1", Addr(2));
  }
  auto trades = b.rpc.book_.Trades();
  // Only 50 trades are kept, so the trade at price 1 has been dropped.
  ASSERT_EQ(trades.size(), 50u);
  EXPECT_EQ(trades.front().price, 2);  // the first trade left
  EXPECT_EQ(trades.back().price, 51);
  // The dust sell left at the first trade, not by trading: its price is above
  // the first bid.
  EXPECT_TRUE(b.rpc.book_.Orders().empty());
  // "last" is the oldest retained trade's price.
  EXPECT_EQ(b.Result("getprice").substr(0, 20), "{\"last\":2.00000000,\"");
}

TEST(RpcOrderBook, TickerWindow) {
  BookRpc b;
  // An empty book with no trades reports zero for every figure.
  EXPECT_EQ(b.Result("getprice"),
            "{\"last\":0.00000000,\"bid\":0.00000000,\"ask\":0.00000000,\"high_24h\":0.00000000,"
            "\"low_24h\":0.00000000,\"volume_24h\":0.00000000,\"change_pct\":0.00000000,\"pair\":\"MURN/USDT\"}");
  b.Post("buy", "2", "1", Addr(1));
  b.Post("sell", "2", "1", Addr(2));
  b.now += 3600;
  b.Post("buy", "3", "2", Addr(1));
  b.Post("sell", "3", "2", Addr(2));
  // Trades of 1 at 2 and 2 at 3, an hour apart, are both inside the day. High is 3, low is 2,
  // volume is 1 + 2 = 3, and last is the oldest retained price, 2.
  EXPECT_EQ(b.Result("getprice"),
            "{\"last\":2.00000000,\"bid\":0.00000000,\"ask\":0.00000000,\"high_24h\":3.00000000,"
            "\"low_24h\":2.00000000,\"volume_24h\":3.00000000,\"change_pct\":0.00000000,\"pair\":\"MURN/USDT\"}");
  // Every trade older than a day: the low falls back to "last".
  b.now += 2 * 86'400;
  // Both trades are now two days old, so high and volume drop to 0.
  EXPECT_EQ(b.Result("getprice"),
            "{\"last\":2.00000000,\"bid\":0.00000000,\"ask\":0.00000000,\"high_24h\":0.00000000,"
            "\"low_24h\":2.00000000,\"volume_24h\":0.00000000,\"change_pct\":0.00000000,\"pair\":\"MURN/USDT\"}");
}

TEST(RpcOrderBook, RefusalsLeaveTheBookButUseTheNumber) {
  BookRpc b;
  b.Post("buy", "1", "1", Addr(1));
  const std::string book = b.Result("getorderbook");
  struct Case {
    std::string params;  // raw JSON list inside
    std::string reply;   // empty: accepted
    // false for replies given before any number is assigned: a usage error, or parameters refused
    // whole.
    bool numbered = true;  // takes an order number
  };
  auto q = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& p : v) s += (s.empty() ? "" : ",") + JsonBuilder::String(p);
    return s;
  };
  const std::string a = Addr(3);
  const std::string range = "Price above 1000000000 or amount above 21000000";
  const std::string side = "Side must be buy or sell";
  const std::string bad_addr = "Invalid address for this network";
  const std::string positive = "Price and amount must be positive finite numbers";
  std::string bad_checksum = a;
  // Changes the last character, so the checksum no longer matches.
  bad_checksum.back() = bad_checksum.back() == '2' ? '3' : '2';
  // Text that does not parse answers -32602 with message "stod". An overflow such as 1e400 answers
  // -32603 with the same message. The 0x6F form is refused here because SetTestnet is still off.
  const std::vector<Case> cases = {
      {q({"buy", "1", "1"}), Err(-32602, "Usage: postorder side price amount address"), false},
      {q({"buy", "abc", "1", a}), Err(-32602, "stod")},
      {q({"buy", "1", "", a}), Err(-32602, "stod")},
      {q({"buy", "1e400", "1", a}), Err(-32603, "stod")},
      {q({"buy", "nan", "1", a}), Err(-32602, "stod")},
      {q({"buy", "inf", "1", a}), Err(-32602, "stod")},
      {q({"buy", "-1", "1", a}), Err(-32602, positive)},
      {q({"buy", "1", "0", a}), Err(-32602, positive)},
      {q({"buy", "1000000001", "1", a}), Err(-32602, range)},
      {q({"buy", "1", "21000000.5", a}), Err(-32602, range)},
      {q({"BUY", "1", "1", a}), Err(-32602, side)},
      {q({"", "1", "1", a}), Err(-32602, side)},
      {q({"<img src=x onerror=alert(1)>", "1", "1", a}), Err(-32602, side)},
      {q({"buy", "1", "1", ""}), Err(-32602, bad_addr)},
      {q({"buy", "1", "1", bad_checksum}), Err(-32602, bad_addr)},
      {q({"buy", "1", "1", Addr(3, 0x05)}), Err(-32602, bad_addr)},
      {q({"buy", "1", "1", Addr(3, 0x6F)}), Err(-32602, bad_addr)},  // main network
      {q({"buy", "1", "1", std::string(1 << 20, '1')}), Err(-32602, bad_addr)},
      // JSON numbers are read as their text; an object is refused whole.
      {"\"buy\",2,{\"x\":1},3,\"" + a + "\"", Err(-32602, "Parameters must be strings, numbers, true, false or null"),
       false},
      {"\"buy\",5,3,\"" + a + "\"", ""},  // accepted: checked below
  };
  // Order 1 is the resting buy posted above.
  uint64_t expected_id = 1;
  for (const auto& c : cases) {
    // The number is counted before the call because a refused posting still uses one up. Of the 20
    // cases, 18 take a number, so the accepted case gets 19.
    if (c.numbered) ++expected_id;
    std::string reply = b.Raw("postorder", c.params);
    if (c.reply.empty()) {
      EXPECT_NE(reply.find("\"order_id\":" + std::to_string(expected_id) + ","), std::string::npos) << reply;
      continue;
    }
    EXPECT_EQ(reply, c.reply) << c.params.substr(0, 80);
    // A refusal leaves the book's view unchanged.
    EXPECT_EQ(b.Result("getorderbook"), book) << c.params.substr(0, 80);
    EXPECT_EQ(b.rpc.book_.LastOrderId(), expected_id);
  }
  // The next accepted order skips every used-up number.
  EXPECT_NE(b.Post("sell", "9", "1").find("\"order_id\":" + std::to_string(expected_id + 1) + ","),
            std::string::npos);

  // Test and regression-test networks take their own address form as well.
  b.rpc.book_.SetTestnet(true);
  EXPECT_NE(b.Post("sell", "9", "1", Addr(4, 0x6F)).find("\"order_id\""), std::string::npos);
}

TEST(RpcOrderBook, BookAndAddressLimits) {
  BookRpc b;
  // Bids at 1 meet no sell, so every one of the 100 stays open.
  for (int i = 0; i < 100; ++i) ASSERT_NE(b.Post("buy", "1", "1", Addr(1)).find("order_id"), std::string::npos);
  // The test form of the same key counts with it.
  b.rpc.book_.SetTestnet(true);
  // Addr(1, 0x6F) shares its 20 bytes with Addr(1), so the 100-order limit counts both forms
  // together.
  EXPECT_EQ(b.Post("buy", "1", "1", Addr(1, 0x6F)), Err(-32603, "Too many open orders for this address (100)"));
  OrderBook& book = b.rpc.book_;
  // 99 more addresses of 100 orders each fill the book.
  std::string last;
  for (int owner = 2; owner <= 100; ++owner)
    for (int i = 0; i < 100; ++i) last = b.Post("buy", "1", "1", Addr(static_cast<uint8_t>(owner)));
  // 100 addresses of 100 bids each make 10,000 orders, the book's cap.
  ASSERT_EQ(book.Orders().size(), OrderBook::MAX_ORDERS);
  // The sell at 5 is above every bid, so it would rest and not trade. With the book full, it is
  // refused.
  EXPECT_EQ(b.Post("sell", "5", "1", Addr(250)), Err(-32603, "Order book is full (10000 orders)"));
  // Range, side and address come before the fullness test.
  EXPECT_EQ(b.Post("sell", "5", "1", "x"), Err(-32602, "Invalid address for this network"));
  EXPECT_EQ(book.Orders().size(), OrderBook::MAX_ORDERS);
  // A cancel frees a place.
  std::smatch id;
  ASSERT_TRUE(std::regex_search(last, id, std::regex("\"order_id\":(\\d+)")));
  EXPECT_EQ(b.Call("cancelorder", {id[1].str(), BookRpc::Secret(last)}), Ok("true"));
  // Posted at the same `now` as the rest, this sell expires with them below.
  EXPECT_NE(b.Post("sell", "5", "1", Addr(250)).find("order_id"), std::string::npos);
  // Expiry empties a full book, and each address's count with it.
  b.now += OrderBook::DEFAULT_ORDER_LIFETIME;
  EXPECT_NE(b.Post("buy", "1", "1", Addr(1)).find("order_id"), std::string::npos);
  EXPECT_EQ(book.Orders().size(), 1u);
}

TEST(RpcOrderBook, OrdersExpireFromTheBookAndTheMatching) {
  BookRpc b;
  const int64_t t0 = b.now;
  const std::string sell = b.Post("sell", "2", "5", Addr(1));
  // The buy trades 1 of the 5 and leaves the book. The sell stays with 4 open.
  b.Post("buy", "2", "1", Addr(2));  // fills 1 of the sell
  b.now = t0 + 3600;
  const std::string later = b.Post("sell", "3", "1", Addr(3));
  // One second short of the lifetime, both sells still count, and the best ask is 2.
  b.now = t0 + OrderBook::DEFAULT_ORDER_LIFETIME - 1;
  ASSERT_EQ(b.rpc.book_.Orders().size(), 2u);
  EXPECT_NE(b.Result("getprice").find("\"ask\":2.00000000"), std::string::npos);

  // At 24 hours the partly filled sell is gone from every view, and a buy
  // at its price finds nothing to trade with.
  b.now = t0 + OrderBook::DEFAULT_ORDER_LIFETIME;
  const std::string book = b.Result("getorderbook");
  EXPECT_EQ(book.find("\"id\":1,"), std::string::npos) << book;
  EXPECT_NE(book.find("\"id\":3,"), std::string::npos) << book;
  EXPECT_NE(b.Result("getprice").find("\"ask\":3.00000000"), std::string::npos);
  // The expired sell at 2 no longer matches. The ask at 3 is above this bid, so no new trade
  // happens and the buy rests.
  b.Post("buy", "2", "4", Addr(4));
  EXPECT_EQ(b.rpc.book_.Trades().size(), 1u);
  // An expired order is refused with the same reply as a wrong secret.
  EXPECT_EQ(b.Call("cancelorder", {"1", BookRpc::Secret(sell)}),
            Err(-32603, "Order not found or cancel secret wrong"));
  // The later order keeps its own 24 hours.
  EXPECT_EQ(b.Call("cancelorder", {"3", BookRpc::Secret(later)}), Ok("true"));

  // The lifetime is a setting.
  b.rpc.book_.SetOrderLifetime(60);
  b.Post("sell", "9", "1", Addr(5));
  b.now += 59;
  EXPECT_NE(b.Result("getorderbook").find("\"price\":9.00000000"), std::string::npos);
  b.now += 1;
  EXPECT_EQ(b.Result("getorderbook").find("\"price\":9.00000000"), std::string::npos);
}

TEST(RpcOrderBook, FailingRandomSourceAddsNothing) {
  BookRpc b;
  // A random source that always fails, so the cancel secret cannot be made.
  compat::SetRandomSourceForTesting([](uint8_t*, size_t) { return false; });
  std::string reply = b.Post("buy", "1", "1");
  // The override is removed before the checks so the failing source reaches no other test.
  compat::SetRandomSourceForTesting({});
  EXPECT_EQ(reply, Err(-32603, "CSPRNG failure \xE2\x80\x94 cannot generate cancel secret"));
  EXPECT_TRUE(b.rpc.book_.Orders().empty());
}

TEST(RpcOrderBook, CancelNeedsTheOrdersSecret) {
  BookRpc b;
  // Eight bids at 1 from one address, numbered 1 to 8. The seventh's secret is the right one; the
  // eighth's is the wrong one.
  for (int i = 0; i < 6; ++i) b.Post("buy", "1", "1");
  std::string seventh = b.Post("buy", "1", "1");
  std::string secret = BookRpc::Secret(seventh);
  std::string other = BookRpc::Secret(b.Post("buy", "1", "1"));
  const std::string refused = Err(-32603, "Order not found or cancel secret wrong");
  const std::string before = b.Result("getorderbook");
  struct Case {
    std::vector<std::string> params;
    std::string reply;
  };
  std::string upper = secret;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // Every wrong secret gets the same refusal: missing, empty, another order's, upper-case, or with
  // an extra digit. So the secret must match exactly, case included. An id that is not a number
  // answers -32602; one beyond 64 bits answers -32603.
  const std::vector<Case> cases = {
      {{}, Err(-32602, "Missing order_id")},
      {{"7"}, refused},
      {{"7", ""}, refused},
      {{"7", other}, refused},
      {{"7", upper}, refused},
      {{"7", secret + "0"}, refused},
      {{"99", secret}, refused},
      {{"x", secret}, Err(-32602, "stoull")},
      {{"99999999999999999999", secret}, Err(-32603, "stoull")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(b.Call("cancelorder", c.params), c.reply) << (c.params.empty() ? "" : c.params.back());
    EXPECT_EQ(b.Result("getorderbook"), before);
  }
  // The right secret cancels once. A second try finds no order, which leaves 7.
  EXPECT_EQ(b.Call("cancelorder", {"7", secret}), Ok("true"));
  EXPECT_EQ(b.Call("cancelorder", {"7", secret}), refused);
  EXPECT_EQ(b.rpc.book_.Orders().size(), 7u);
}

TEST(RpcOrderBook, ParallelPostsMatchesAndCancels) {
  BookRpc b;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Each thread posts to its own 50 addresses, four orders each, well under the per-address
        // limit. Buys and sells at prices 1 to 3 cross often.
        std::string r = b.Post(t % 2 ? "sell" : "buy", std::to_string(1 + i % 3), "1",
                               Addr(static_cast<uint8_t>(t * 50 + i % 50)));
        std::string s = BookRpc::Secret(r);
        if (!s.empty()) ++accepted;
        // Every fifth accepted order is cancelled. It may already be filled, in which case the
        // refusal is ignored.
        if (i % 5 == 0 && !s.empty()) {
          // 11 is the length of "order_id" with its quotes and colon.
          size_t at = r.find("\"order_id\":") + 11;
          b.Call("cancelorder", {r.substr(at, r.find(',', at) - at), s});
        }
        b.Call("getorderbook");
        b.Call("getprice");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(accepted.load(), 800);
  // 800 postings, all accepted, end on number 800, so no number was used twice or skipped.
  EXPECT_EQ(b.rpc.book_.LastOrderId(), 800u);
  // Whatever interleaving, no buy is left at or above a sell.
  double best_bid = 0, best_ask = 1e9;
  for (const auto& o : b.rpc.book_.Orders()) {
    if (o.side == "buy") best_bid = std::max(best_bid, o.price);
    else best_ask = std::min(best_ask, o.price);
  }
  EXPECT_LT(best_bid, best_ask);
}

}  // namespace
}  // namespace murn
