// Route: one request to one answer, decided by the path segments alone.
#include <cstring>

#include "explorer/block_explorer.h"
#include "rpc/number_param.h"

namespace murn::explorer {

namespace {

using Handler = HttpResponse (BlockExplorer::*)(const HttpRequest&);

// Pairs a page path with the member that serves it; Route calls handler on this explorer.
struct PageRow {
  const char* key;
  Handler handler;
};

// Single segments, compared exactly.
constexpr PageRow kPages[] = {
    {"wallet", &BlockExplorer::ServeWalletPage},
    {"exchange", &BlockExplorer::ServeExchangePage},
    {"tokens", &BlockExplorer::ServeTokensPage},
    {"tiers", &BlockExplorer::ServeTiers},
    {"mining", &BlockExplorer::ServeMiningPage},
    {"governance", &BlockExplorer::ServeGovernanceRedirect},
    {"staking", &BlockExplorer::ServeStaking},
    {"vault", &BlockExplorer::ServeVaultPage},
    {"rich", &BlockExplorer::ServeRichList},
    {"blocks", &BlockExplorer::ServeBlocksPage},
    {"validators", &BlockExplorer::ServeValidatorsPage},
    {"rules", &BlockExplorer::ServeRulesPage},
    {"manifest.json", &BlockExplorer::ServeManifest},
    {"icon-192.png", &BlockExplorer::ServeIcon},
};

// Pairs an API name with its member. With prefix set, a segment such as balance?address=X still
// matches balance.
struct ApiRow {
  bool prefix;  // the segment begins with the key (the query string stays in it)
  const char* key;
  Handler handler;
};

// The second segment under /api/, first match wins.
constexpr ApiRow kApi[] = {
    {false, "stats", &BlockExplorer::ServeAPIStats},
    {false, "mempool", &BlockExplorer::ServeAPIMempool},
    {false, "mining", &BlockExplorer::ServeAPIMining},
    {true, "balance", &BlockExplorer::ServeAPIBalance},
    {true, "utxos", &BlockExplorer::ServeAPIUtxos},
    {true, "orderbook", &BlockExplorer::ServeAPIOrderBook},
    {true, "price", &BlockExplorer::ServeAPIPrice},
    {true, "postorder", &BlockExplorer::ServeAPIPostOrder},
    {true, "tokenbalance", &BlockExplorer::ServeAPITokenBalance},
    {true, "sendtoken", &BlockExplorer::ServeAPISendToken},
    {true, "tokenhistory", &BlockExplorer::ServeAPITokenHistory},
    {true, "cancelorder", &BlockExplorer::ServeAPICancelOrder},
    {true, "txhistory", &BlockExplorer::ServeAPITxHistory},
    {true, "tierstatus", &BlockExplorer::ServeAPITierStatus},
    {false, "rpc", &BlockExplorer::ServeRpcRefusal},
    {true, "proposals", &BlockExplorer::ServeAPIProposals},
    {true, "vault", &BlockExplorer::ServeAPIVault},
    {true, "stakinginfo", &BlockExplorer::ServeAPIStakingInfo},
    {true, "mystake", &BlockExplorer::ServeAPIMyStake},
};

// Tests for exact equality, or for a starting match. compare stops at the segment's end, so a
// segment shorter than the key never matches.
bool Matches(const ApiRow& row, const std::string& segment) {
  return row.prefix ? segment.compare(0, std::strlen(row.key), row.key) == 0 : segment == row.key;
}

}  // namespace

HttpResponse BlockExplorer::Route(const HttpRequest& req) {
  const auto& seg = req.segments;
  const size_t n = seg.size();
  // An empty segment list covers both "/" and paths made only of slashes, such as "//".
  if (n == 0 || req.path == "/") return ServeLanding(req);
  if (n == 1) {
    // Pages compare the whole segment, so a page path that carries a query string, such as
    // /rich?x=1, finds no row and ends in NotFound.
    for (const PageRow& row : kPages) {
      if (seg[0] == row.key) return (this->*row.handler)(req);
    }
  } else if (seg[0] == "api") {
    // Only /api/NAME is looked up in kApi. An unknown NAME falls through to the checks below,
    // which never match "api", so it ends in NotFound.
    if (n == 2) {
      for (const ApiRow& row : kApi) {
        if (Matches(row, seg[1])) return (this->*row.handler)(req);
      }
    } else if (seg[1] == "v1") {
      // /api/v1 followed by any further segments goes to ServeREST whole.
      return ServeREST(req);
    }
  }
  // Only a 64-character segment is taken as a block hash; the search box sends exactly 64 hex
  // digits here.
  if (n == 2 && seg[0] == "block" && seg[1].size() == 64) return ServeBlock(req, seg[1]);
  if (n == 2 && seg[0] == "tx") return ServeTx(req, seg[1]);
  if (n == 2 && seg[0] == "address") return ServeAddress(req, seg[1]);
  if (n == 3 && seg[0] == "block" && seg[1] == "height") {
    // A height that ReadWholeParam rejects and any exception from ServeBlockByHeight both give the
    // same 404 text.
    const WholeParam height = ReadWholeParam(seg[2]);
    if (height.status != NumberStatus::kOk) return HttpResponse::NotFound("invalid block height");
    try {
      return ServeBlockByHeight(req, height.value);
    } catch (...) {
      return HttpResponse::NotFound("invalid block height");
    }
  }
  return HttpResponse::NotFound(req.path);
}

HttpResponse BlockExplorer::ServeGovernanceRedirect(const HttpRequest&) {
  // Answers with status 200 and a script that sends the browser to the landing page.
  return HttpResponse::HTML("<script>window.location='/';</script>");
}

HttpResponse BlockExplorer::ServeRpcRefusal(const HttpRequest&) {
  // Serves /api/rpc exactly with 403; the status text stays OK, as JSON leaves it.
  return HttpResponse::JSON("{\"error\":\"Governance RPC disabled on explorer. Use the Murn Wallet app.\"}", 403);
}

}  // namespace murn::explorer
