// The exchange's order book: postorder, getorderbook, cancelorder, getprice.
// Matching records fills only; an order is cancelled with the secret its
// posting answered, which no view or log ever shows.
#include <stdexcept>
#include <string>

#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"

namespace murn {

namespace {

double ReadDouble(const std::string& text) { return ReadRealOrThrow(text, "stod"); }

}  // namespace

void RpcServer::RegisterOrderBookMethods() {
  Register("postorder", [this](const Params& p) {
    if (p.size() < 4) throw std::invalid_argument("Usage: postorder side price amount address");
    OrderBook::Posted posted =
        book_.Post(p[0], p[1], p[2], p[3], ReadDouble, "Price and amount must be positive finite numbers");
    return JsonBuilder::Object(
        {{"order_id", std::to_string(posted.id)}, {"cancel_secret", JsonBuilder::String(posted.cancel_secret)}});
  });
  Register("getorderbook", [this](const Params&) { return book_.BookJSON(BookStyle::Rpc); });
  Register("cancelorder", [this](const Params& p) {
    if (p.empty()) throw std::invalid_argument("Missing order_id");
    const uint64_t id = ReadWholeOrThrow(p[0], "stoull");
    book_.Cancel(id, p.size() > 1 ? p[1] : std::string());
    return std::string("true");
  });
  Register("getprice", [this](const Params&) { return book_.PriceJSON(BookStyle::Rpc); });
}

}  // namespace murn
