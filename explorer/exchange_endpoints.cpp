// The exchange and token endpoints: order book, ticker, posting with its
// per-client limit, cancelling with the order's secret, token balance and
// transfers, and the fixed refusal of token sends. The order endpoints work
// on the RPC service's book when the explorer has one, else on its own.
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "explorer/block_explorer.h"
#include "explorer/rpc_reply.h"
#include "ledgers/token_ledger.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_request.h"

namespace murn::explorer {

namespace {

// Together with POSTING_WINDOW, this allows five postings per client in each sixty-second window.
// The sixth within one window is refused, and the first after the window ends starts a new count.
constexpr int MAX_POSTINGS_PER_WINDOW = 5;
constexpr auto POSTING_WINDOW = std::chrono::seconds(60);
// The sweep in CountPosting runs only once order_rate_ holds more than this many keys. It removes
// keys whose window began at least one POSTING_WINDOW ago.
constexpr size_t RATE_KEYS_BEFORE_PRUNING = 1024;

std::string ErrorJSON(const std::string& message) { return "{\"error\":" + JsonBuilder::String(message) + "}"; }

// The local book reads numbers as the RPC book does, but refuses every
// unreadable one with its one text.
double ReadLocalNumber(const std::string& text) { return ReadRealOr(text, "Price and amount must be positive"); }

}  // namespace

// Returns nullopt when CallRpc gives no reply or ResultValue finds none, and callers then use the
// local book. A non-null result is returned unchanged. A null result means an error reply: its
// message is searched for after the last ,"error" key, and the text RPC error is used when none is
// found.
std::optional<std::string> BlockExplorer::BookRpcAnswer(const std::string& method,
                                                        const std::vector<std::string>& params) const {
  std::optional<std::string> reply = CallRpc(method, params);
  if (!reply) return std::nullopt;
  std::optional<std::string> value = ResultValue(*reply);
  if (!value || *value != "null") return value;
  // An error reply: its message, for the page to show.
  size_t at = reply->find("\"message\":", reply->rfind(",\"error\""));
  std::optional<std::string> message =
      at == std::string::npos ? std::nullopt : ReadJsonString(*reply, at + std::strlen("\"message\":"));
  return ErrorJSON(message ? *message : "RPC error");
}

// Uses the X-Real-IP header only when trusted_proxy is set and equals the peer address. Otherwise
// it uses the peer address, or the literal unknown when that is empty, so all such requests share
// one counter.
std::string BlockExplorer::ClientKey(const HttpRequest& req) const {
  if (!options_.trusted_proxy.empty() && req.peer_address == options_.trusted_proxy) {
    auto it = req.headers.find("X-Real-IP");
    if (it != req.headers.end()) return it->second;
  }
  return req.peer_address.empty() ? "unknown" : req.peer_address;
}

// Each map entry holds a count and its window start, read from steady_now_, and both are guarded
// by order_rate_mutex_. A new key starts at zero and an expired window is reset before counting.
// The count keeps rising past the limit, so the sixth and seventh calls in a window both return
// false.
bool BlockExplorer::CountPosting(const HttpRequest& req) {
  std::string key = ClientKey(req);
  std::lock_guard<std::mutex> lock(order_rate_mutex_);
  auto now = steady_now_();
  if (order_rate_.size() > RATE_KEYS_BEFORE_PRUNING) {
    for (auto it = order_rate_.begin(); it != order_rate_.end();) {
      if (now - it->second.second >= POSTING_WINDOW) it = order_rate_.erase(it);
      else ++it;
    }
  }
  auto [it, fresh] = order_rate_.try_emplace(key, 0, now);
  auto& [count, start] = it->second;
  if (!fresh && now - start >= POSTING_WINDOW) {
    start = now;
    count = 0;
  }
  return ++count <= MAX_POSTINGS_PER_WINDOW;
}

HttpResponse BlockExplorer::ServeAPIOrderBook(const HttpRequest&) {
  if (auto answer = BookRpcAnswer("getorderbook", {})) return HttpResponse::JSON(*answer);
  return HttpResponse::JSON(book_.BookJSON(BookStyle::Local));
}

HttpResponse BlockExplorer::ServeAPIPrice(const HttpRequest&) {
  if (auto answer = BookRpcAnswer("getprice", {})) return HttpResponse::JSON(*answer);
  return HttpResponse::JSON(book_.PriceJSON(BookStyle::Local));
}

HttpResponse BlockExplorer::ServeAPIPostOrder(const HttpRequest& req) {
  // The limit is checked before the parameters are read, so incomplete requests also use up
  // postings.
  if (!CountPosting(req)) return HttpResponse::JSON(ErrorJSON("Rate limit exceeded. Max 5 orders per minute."));
  std::string side = QueryValue(req, "side");
  std::string price = QueryValue(req, "price");
  std::string amount = QueryValue(req, "amount");
  std::string address = QueryValue(req, "address");
  if (side.empty() || price.empty() || amount.empty() || address.empty())
    return HttpResponse::JSON(ErrorJSON("Missing params"));
  // The local book is used only when the RPC path gives no answer. Any exception thrown by Post
  // becomes the error object.
  if (auto answer = BookRpcAnswer("postorder", {side, price, amount, address})) return HttpResponse::JSON(*answer);
  try {
    OrderBook::Posted posted =
        book_.Post(side, price, amount, address, ReadLocalNumber, "Price and amount must be positive");
    return HttpResponse::JSON(JsonBuilder::Object({{"order_id", std::to_string(posted.id)},
                                                   {"cancel_secret", JsonBuilder::String(posted.cancel_secret)}}));
  } catch (const std::exception& e) {
    return HttpResponse::JSON(ErrorJSON(e.what()));
  }
}

HttpResponse BlockExplorer::ServeAPICancelOrder(const HttpRequest& req) {
  // A path without id= gets its own message. Any id that ReadWholeParam does not report as kOk is
  // refused before the RPC call or the local cancel.
  if (req.path.find("id=") == std::string::npos) return HttpResponse::JSON(ErrorJSON("Missing id"));
  const WholeParam read = ReadWholeParam(QueryValue(req, "id"));
  if (read.status != NumberStatus::kOk) return HttpResponse::JSON(ErrorJSON("Invalid order id"));
  const uint64_t id = read.value;
  std::string secret = QueryValue(req, "secret");
  if (auto answer = BookRpcAnswer("cancelorder", {std::to_string(id), secret})) return HttpResponse::JSON(*answer);
  try {
    book_.Cancel(id, secret);
  } catch (const std::exception& e) {
    return HttpResponse::JSON(ErrorJSON(e.what()));
  }
  return HttpResponse::JSON("{\"cancelled\":true,\"id\":" + std::to_string(id) + "}");
}

HttpResponse BlockExplorer::ServeAPITokenBalance(const HttpRequest& req) {
  // With no token ledger this answers a zero balance. Otherwise an empty token parameter falls
  // back to a fixed default, and the token's supply is returned beside the balance, both with six
  // decimals.
  if (!tokens_) return HttpResponse::JSON("{\"balance\":0}");
  std::string token = QueryValue(req, "token");
  if (token.empty()) token = "WBTC";
  std::string address = QueryValue(req, "address");
  double balance = tokens_->GetBalance(token, address);
  double supply = tokens_->GetSupply(token);
  return HttpResponse::JSON(JsonBuilder::Object({{"token", JsonBuilder::String(token)},
                                                 {"address", JsonBuilder::String(address)},
                                                 {"balance", JsonBuilder::Float(balance, 6)},
                                                 {"supply", JsonBuilder::Float(supply, 6)}}));
}

HttpResponse BlockExplorer::ServeAPISendToken(const HttpRequest&) {
  return HttpResponse::JSON(ErrorJSON("Token transfers are not available via the explorer. Use the wallet app."));
}

HttpResponse BlockExplorer::ServeAPITokenHistory(const HttpRequest& req) {
  if (!tokens_) return HttpResponse::JSON("{\"transfers\":[]}");
  std::string address = QueryValue(req, "address");
  // With no address, this gives the latest 50 transfers across all addresses; with one, up to 20
  // of that address's transfers. Each record is serialized by the ledger and the records are
  // joined with commas.
  std::vector<TokenTransferRecord> records =
      address.empty() ? tokens_->GetAllHistory(50) : tokens_->GetHistory(address, 20);
  std::string body = "{\"transfers\":[";
  for (size_t i = 0; i < records.size(); ++i) {
    if (i) body += ',';
    body += tokens_->TransferToJSON(records[i]);
  }
  body += "]}";
  return HttpResponse::JSON(body);
}

}  // namespace murn::explorer
