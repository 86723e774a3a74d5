/*
 * Runs an in-memory limit order book behind one mutex. Post checks and stores an order, and Match
 * then trades the best buy against the best sell. Cancel needs the secret Post returned, and
 * BookJSON, PriceJSON, Orders and Trades read the book. Orders live in orders_ keyed by id, with
 * buys_ and sells_ as price-ordered indexes, dust_ holding ids of orders posted at or below DUST,
 * and per_owner_ counting orders per address payload; Insert and Erase keep all of these in step.
 * Post, Cancel, BookJSON, PriceJSON and Orders first drop orders older than the lifetime, using
 * the clock SetClock installs.
 */
#include "rpc/order_book.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "core/base58.h"
#include "core/compat_random.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "rpc/json_builder.h"

namespace murn {

namespace {

// Base58Check version bytes: MAIN_VERSION is always accepted, and TEST_VERSION only after
// SetTestnet(true).
constexpr uint8_t MAIN_VERSION = 0x32;
constexpr uint8_t TEST_VERSION = 0x6F;
// Base58Check of 25 bytes is at most 35 characters; decoding cost grows with
// the square of the length, so longer texts are refused unread.
constexpr size_t MAX_ADDRESS_CHARS = 40;
// 16 random bytes, handed out as a 32-character hex cancel secret.
constexpr size_t SECRET_BYTES = 16;

// Only this SHA-256 of the secret text is stored with an order.
Bytes32 HashText(const std::string& text) {
  SHA256 h;
  h.update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return h.digest();
}

// ORs together the XOR of every byte pair, so the time taken does not depend on where the hashes
// differ.
bool SameHash(const Bytes32& a, const Bytes32& b) {
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

// Rpc style prints 8 fixed decimals. The other style uses the stream's default of six significant
// digits in the classic locale, so 0.000012345 prints as 1.2345e-05.
std::string Number(double x, BookStyle style) {
  if (style == BookStyle::Rpc) return JsonBuilder::Float(x, 8);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << x;
  return out.str();
}

std::string OrderJSON(const OrderEntry& o, BookStyle style) {
  return JsonBuilder::Object({{"id", std::to_string(o.id)},
                              {"side", JsonBuilder::String(o.side)},
                              {"price", Number(o.price, style)},
                              {"amount", Number(o.amount, style)},
                              {"filled", Number(o.filled, style)},
                              {"address", JsonBuilder::String(o.address)}});
}

int64_t SystemSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

OrderBook::OrderBook() : now_(SystemSeconds) {}

void OrderBook::SetClock(std::function<int64_t()> now_seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty function restores the system clock.
  now_ = now_seconds ? std::move(now_seconds) : std::function<int64_t()>(SystemSeconds);
}

void OrderBook::SetTestnet(bool testnet) {
  std::lock_guard<std::mutex> lock(mutex_);
  testnet_ = testnet;
}

void OrderBook::SetOrderLifetime(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Zero or negative lifetimes become 1 second.
  order_lifetime_ = std::max<int64_t>(seconds, 1);
}

// orders_ is ordered by id, ids rise with each post and posted_at never falls. The first order is
// therefore the oldest, and the scan stops at the first one still inside the lifetime.
void OrderBook::DropExpired(int64_t now) {
  while (!orders_.empty() && now - orders_.begin()->second.posted_at >= order_lifetime_) Erase(orders_.begin());
}

void OrderBook::CheckLimits(const std::string& side, double price, double amount, const std::string& address,
                            std::string& owner) const {
  if (price > MAX_PRICE || amount > MAX_AMOUNT)
    throw std::invalid_argument("Price above 1000000000 or amount above 21000000");
  if (side != "buy" && side != "sell") throw std::invalid_argument("Side must be buy or sell");
  uint8_t version = 0;
  Bytes payload;
  bool decoded = address.size() <= MAX_ADDRESS_CHARS && Base58CheckDecode(address, version, payload);
  if (!decoded || payload.size() != 20 || !(version == MAIN_VERSION || (testnet_ && version == TEST_VERSION)))
    throw std::invalid_argument("Invalid address for this network");
  if (orders_.size() >= MAX_ORDERS) throw std::runtime_error("Order book is full (10000 orders)");
  // The owner key is the 20 payload bytes alone, so the per-address count ignores the version
  // byte.
  owner.assign(payload.begin(), payload.end());
  auto it = per_owner_.find(owner);
  if (it != per_owner_.end() && it->second >= MAX_ORDERS_PER_ADDRESS)
    throw std::runtime_error("Too many open orders for this address (100)");
}

OrderBook::Posted OrderBook::Post(const std::string& side, const std::string& price_text,
                                  const std::string& amount_text, const std::string& address,
                                  const NumberReader& read, const std::string& positivity_error) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = now_();
  DropExpired(now);
  // The id is taken before any check, so a refused post still uses one and ids can have gaps.
  uint64_t id = ++last_order_id_;
  double price = read(price_text);
  double amount = read(amount_text);
  // `!(x > 0)` also refuses NaN, and the finiteness tests refuse infinities.
  if (!std::isfinite(price) || !std::isfinite(amount) || !(price > 0) || !(amount > 0))
    throw std::invalid_argument(positivity_error);
  std::string owner;
  CheckLimits(side, price, amount, address, owner);

  uint8_t secret[SECRET_BYTES];
  // The secret is drawn only after every check has passed.
  if (!compat::RandomBytes(secret, sizeof secret))
    throw std::runtime_error("CSPRNG failure \xE2\x80\x94 cannot generate cancel secret");
  Posted posted{id, BytesToHex(secret, sizeof secret)};

  Order order;
  order.entry = OrderEntry{id, side, price, amount, 0, address};
  order.secret_hash = HashText(posted.cancel_secret);
  order.owner = std::move(owner);
  // If the clock steps back, posted_at keeps the latest time seen, which preserves the
  // oldest-first order DropExpired relies on.
  last_posted_at_ = std::max(last_posted_at_, now);
  order.posted_at = last_posted_at_;
  Insert(std::move(order));
  Match();
  return posted;
}

void OrderBook::Insert(Order order) {
  const OrderEntry& e = order.entry;
  // Buys are keyed by negated price so that begin() is the highest bid. Both indexes break price
  // ties by the lower, earlier id.
  if (e.side == "buy") buys_.insert({-e.price, e.id});
  else sells_.insert({e.price, e.id});
  if (e.Remaining() <= DUST) dust_.insert(e.id);
  ++per_owner_[order.owner];
  orders_.emplace(e.id, std::move(order));
}

void OrderBook::Erase(std::map<uint64_t, Order>::iterator it) {
  const OrderEntry& e = it->second.entry;
  if (e.side == "buy") buys_.erase({-e.price, e.id});
  else sells_.erase({e.price, e.id});
  dust_.erase(e.id);
  auto owner = per_owner_.find(it->second.owner);
  // An owner whose count reaches zero is removed, so per_owner_ holds only owners with open
  // orders.
  if (owner != per_owner_.end() && --owner->second <= 0) per_owner_.erase(owner);
  orders_.erase(it);
}

void OrderBook::RemoveIfDust(uint64_t id) {
  auto it = orders_.find(id);
  if (it != orders_.end() && it->second.entry.Remaining() <= DUST) Erase(it);
}

// Every order in the book has something left: orders at DUST or less leave
// after each trade, so only the two traded orders and those posted at DUST or
// less can fall to that level. The indexes therefore give the same best buy
// and best sell as a scan of the whole book.
void OrderBook::Match() {
  while (!buys_.empty() && !sells_.empty()) {
    // at() throws if an index names an id missing from orders_.
    OrderEntry& buy = orders_.at(buys_.begin()->second).entry;
    OrderEntry& sell = orders_.at(sells_.begin()->second).entry;
    // Trades happen only while the best sell is at or below the best buy, at the sell's price. For
    // example, a buy for 10 at 2.0 against a sell of 4 at 1.5 trades 4 at 1.5 and leaves the buy
    // with 6.
    if (sell.price > buy.price) break;
    double qty = std::min(buy.Remaining(), sell.Remaining());
    if (!(qty > 0)) break;
    buy.filled += qty;
    sell.filled += qty;
    trades_.push_back({sell.price, qty, now_()});
    // Only the last MAX_TRADES trades are kept, and the oldest is dropped first.
    if (trades_.size() > MAX_TRADES) trades_.pop_front();
    // The ids are copied because RemoveIfDust may erase the orders that buy and sell refer to.
    uint64_t buy_id = buy.id, sell_id = sell.id;
    RemoveIfDust(buy_id);
    RemoveIfDust(sell_id);
    while (!dust_.empty()) Erase(orders_.find(*dust_.begin()));
  }
}

void OrderBook::Cancel(uint64_t id, const std::string& secret) {
  // Hashed before the lock is taken, so the hashing does not hold up other callers.
  Bytes32 given = HashText(secret);
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now_());
  auto it = orders_.find(id);
  // The hash comparison runs for unknown ids as well.
  bool match = SameHash(given, it == orders_.end() ? Bytes32{} : it->second.secret_hash);
  // An unknown id, an empty secret and a wrong secret all get the same message.
  if (it == orders_.end() || secret.empty() || !match)
    throw std::runtime_error("Order not found or cancel secret wrong");
  Erase(it);
}

std::string OrderBook::BookJSON(BookStyle style) {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now_());
  std::string bids, asks, trades;
  // Walks orders_ by id, so bids and asks come out in posting order, not price order.
  for (const auto& [id, order] : orders_) {
    const OrderEntry& e = order.entry;
    bool is_buy = e.side == "buy";
    // Rpc style counts every non-buy order as an ask, while the other style counts only "sell".
    // CheckLimits allows only those two sides, so the lists agree.
    bool is_ask = style == BookStyle::Rpc ? !is_buy : e.side == "sell";
    std::string* into = is_buy ? &bids : is_ask ? &asks : nullptr;
    if (!into) continue;
    if (!into->empty()) *into += ',';
    *into += OrderJSON(e, style);
  }
  for (const auto& t : trades_) {
    if (!trades.empty()) trades += ',';
    trades += JsonBuilder::Object(
        {{"price", Number(t.price, style)}, {"amount", Number(t.amount, style)}, {"time", std::to_string(t.time)}});
  }
  // Built by hand because every piece is already finished JSON.
  return "{\"bids\":[" + bids + "],\"asks\":[" + asks + "],\"trades\":[" + trades + "]}";
}

std::string OrderBook::PriceJSON(BookStyle style) {
  const bool rpc = style == BookStyle::Rpc;
  // Each ticker has its own "no trade in the window" mark.
  const double no_low = rpc ? 9'999'999.0 : 9'000'000'000.0;
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t now = now_();
  DropExpired(now);
  double last = 0, open = 0, high = 0, low = no_low, volume = 0;
  for (const auto& t : trades_) {
    if (last == 0) last = t.price;
    // The 24-hour window holds the trades whose time is within 86,400 seconds of now.
    if (t.time >= now - 86'400) {
      if (open == 0) open = t.price;
      high = std::max(high, t.price);
      low = std::min(low, t.price);
      volume += t.amount;
    }
  }
  double low_24h;
  if (rpc) {
    // In Rpc style, with no trade in the window, open and low fall back to `last`, and a low that
    // is not positive becomes 0.
    if (last != 0 && open == 0) open = last;
    if (low == no_low) low = last;
    low_24h = low > 0 && low < no_low ? low : 0;
  } else {
    low_24h = low == no_low ? 0 : low;
  }
  double bid = 0, ask = 0;
  // Negating the key undoes the sign used to order buys_.
  if (!buys_.empty()) bid = -buys_.begin()->first;
  if (!sells_.empty()) ask = sells_.begin()->first;
  // Percent change from open: going from 2.0 to 2.5 gives 25.
  double change = open > 0 ? (last - open) / open * 100 : 0;
  auto f = [rpc](double x) { return JsonBuilder::Float(x, rpc ? 8 : 6); };
  std::vector<std::pair<std::string, std::string>> members = {
      {"last", f(last)},         {"bid", f(bid)},           {"ask", f(ask)},
      {"high_24h", f(high)},     {"low_24h", f(low_24h)},   {"volume_24h", f(volume)},
      {"change_pct", f(change)}};
  if (rpc) members.emplace_back("pair", JsonBuilder::String("MURN/USDT"));
  return JsonBuilder::Object(members);
}

std::vector<OrderEntry> OrderBook::Orders() {
  std::lock_guard<std::mutex> lock(mutex_);
  DropExpired(now_());
  std::vector<OrderEntry> out;
  out.reserve(orders_.size());
  for (const auto& [id, order] : orders_) out.push_back(order.entry);
  return out;
}

std::vector<TradeRecord> OrderBook::Trades() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A copy taken without dropping expired orders.
  return {trades_.begin(), trades_.end()};
}

uint64_t OrderBook::LastOrderId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_order_id_;
}

}  // namespace murn
