// A small in-memory limit-order book for one pair: orders matched by price
// priority as they arrive, the most recent trades and a 24-hour ticker. The
// book records fills only; it moves no coins and no tokens. The RPC service
// and the explorer each keep one and write it in their own JSON forms.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <deque>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace murn {

struct TradeRecord {
  double price = 0;   // the sell order's price
  double amount = 0;  // coins traded
  int64_t time = 0;   // wall-clock seconds when matched
};

struct OrderEntry {
  uint64_t id = 0;
  std::string side;  // "buy" or "sell"
  double price = 0;
  double amount = 0;
  double filled = 0;
  std::string address;
  double Remaining() const { return amount - filled; }
};

// How a view writes its numbers and which orders count as asks.
enum class BookStyle {
  Rpc,    // 8 fixed decimals; asks are all orders not of side "buy"
  Local,  // stream default (6 significant digits); asks are side "sell"
};

class OrderBook {
 public:
  static constexpr size_t MAX_TRADES = 50;
  static constexpr size_t MAX_ORDERS = 10'000;
  static constexpr int MAX_ORDERS_PER_ADDRESS = 100;
  static constexpr double MAX_PRICE = 1'000'000'000.0;
  static constexpr double MAX_AMOUNT = 21'000'000.0;
  // An order with this much or less left leaves the book after any trade.
  static constexpr double DUST = 0.0001;
  // Seconds from posting until an order leaves the book unfilled.
  static constexpr int64_t DEFAULT_ORDER_LIFETIME = 86'400;

  // Reads a price or amount text; throws to refuse it.
  using NumberReader = std::function<double(const std::string&)>;

  struct Posted {
    uint64_t id = 0;
    std::string cancel_secret;  // 32 lowercase hex digits
  };

  OrderBook();

  // The wall clock of trade times and the ticker's window, seconds since the
  // Unix epoch; the system clock by default.
  void SetClock(std::function<int64_t()> now_seconds);

  // Addresses of version 0x6F are taken too (test and regression-test
  // networks); version 0x32 always is.
  void SetTestnet(bool testnet);

  // Seconds an order stays in the book (and can trade) after its posting;
  // above 0.
  void SetOrderLifetime(int64_t seconds);

  // Uses up the next order number, then reads both numbers with `read`
  // (its exception passes through), refuses values that are not finite and
  // above 0 with std::invalid_argument(`positivity_error`), applies the
  // book's limits, and matches. A refusal leaves the book as it was but for
  // the number and the expired orders.
  Posted Post(const std::string& side, const std::string& price, const std::string& amount,
              const std::string& address, const NumberReader& read, const std::string& positivity_error);

  // Erases the order when the secret is its own; std::runtime_error
  // otherwise (unknown id, expired order and wrong secret alike).
  void Cancel(uint64_t id, const std::string& secret);

  // Every call below first drops the orders whose lifetime has passed.
  // {"bids":[...],"asks":[...],"trades":[...]}
  std::string BookJSON(BookStyle style);
  // The ticker; the RPC form ends with "pair".
  std::string PriceJSON(BookStyle style);

  // Copies for tests and tools.
  std::vector<OrderEntry> Orders();
  std::vector<TradeRecord> Trades() const;
  uint64_t LastOrderId() const;

 private:
  struct Order {
    OrderEntry entry;
    Bytes32 secret_hash{};  // SHA-256 of the secret's text
    std::string owner;      // the address's 20-byte payload
    int64_t posted_at = 0;  // wall-clock seconds, never below an earlier order's
  };
  // Price priority, then posting order.
  using BuyKey = std::pair<double, uint64_t>;  // (-price, id)
  using SellKey = std::pair<double, uint64_t>;  // (price, id)

  void CheckLimits(const std::string& side, double price, double amount, const std::string& address,
                   std::string& owner) const;
  void Insert(Order order);
  void Erase(std::map<uint64_t, Order>::iterator it);
  void Match();
  void RemoveIfDust(uint64_t id);
  // Orders are kept in posting order with posting times that never go back,
  // so the expired ones are always at the front.
  void DropExpired(int64_t now);

  std::function<int64_t()> now_;
  bool testnet_ = false;
  int64_t order_lifetime_ = DEFAULT_ORDER_LIFETIME;
  int64_t last_posted_at_ = 0;

  mutable std::mutex mutex_;
  std::map<uint64_t, Order> orders_;  // by id, which is posting order
  std::set<BuyKey> buys_;
  std::set<SellKey> sells_;
  std::set<uint64_t> dust_;  // posted at DUST or less
  std::unordered_map<std::string, int> per_owner_;
  std::deque<TradeRecord> trades_;
  uint64_t last_order_id_ = 0;
};

}  // namespace murn
