// The block explorer's web server: one HTTP request per connection on
// 127.0.0.1, answered by Route.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chain/utxo.h"
#include "core/loopback_listener.h"
#include "explorer/explorer_caches.h"
#include "explorer/http_message.h"
#include "explorer/tx_facts.h"
#include "rpc/order_book.h"

namespace murn {
struct Block;
class Blockchain;
class Mempool;
class OnChainTokenLedger;
class RpcServer;
class ValidatorRegistry;
class TierEngine;
}  // namespace murn

namespace murn::explorer {

struct ExplorerOptions {
  // From accept until the request's header block must have arrived.
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::milliseconds send_timeout{10'000};
  size_t max_connections = 64;
  // The reverse proxy's address: only requests from it name their client
  // with "X-Real-IP". Empty: no proxy is trusted.
  std::string trusted_proxy;
};

class BlockExplorer {
 public:
  static constexpr uint16_t DEFAULT_PORT = 8080;
  static constexpr size_t MAX_REQUEST_BYTES = 65'535;
  // Outputs an address listing shows at most, largest first.
  static constexpr size_t MAX_LISTED_UTXOS = 1'000;

  BlockExplorer(Blockchain* chain, Mempool* mempool);
  BlockExplorer(const BlockExplorer&) = delete;
  BlockExplorer& operator=(const BlockExplorer&) = delete;
  ~BlockExplorer();

  // Before Start; 0 picks a free port.
  void SetPort(uint16_t port) { port_ = port; }
  void SetOptions(const ExplorerOptions& options) { options_ = options; }
  uint16_t BoundPort() const { return listener_.BoundPort(); }
  // Listens on 127.0.0.1; false when the port cannot be bound.
  bool Start();
  // Why the last Start failed, in the system's words; empty after success.
  const std::string& StartError() const { return listener_.LastError(); }
  // Stops accepting and waits for every connection; idempotent.
  void Stop();

  HttpResponse Route(const HttpRequest& req);

  // --- In-process JSON-RPC (rpc_calls.cpp) ----------------------------------
  // The reply text of `method` called with string parameters and the given
  // id (finished JSON); empty without the RPC service.
  std::optional<std::string> CallRpc(const std::string& method, const std::vector<std::string>& params,
                                     const std::string& id = "\"1\"") const;

  // --- Transaction facts ----------------------------------------------------
  // The origin category of an unspent output, from the transaction that made it.
  std::string ClassifyUTXOSource(const UTXO& utxo) const;

  // --- Shared figures, cached per tip (explorer_caches.cpp) ---------------
  std::shared_ptr<const RichListSnapshot> RichList() const;
  std::shared_ptr<const TipFigures> CurrentTipFigures() const;
  // The outputs the vault's address page lists. The vault gains an output
  // with every block, so ranking them is paid once per tip, not per request.
  std::shared_ptr<const ScriptOutputs> VaultListedOutputs(size_t limit) const;

  // Coin-unit balance of builtins_.vault.
  uint64_t VaultUnits() const;
  // The stake of `address` in coins from getstake: its "staked_murn", else a
  // bare number result, else 0.
  double StakedCoins(const std::string& address) const;

  // --- Handlers: one family per file; each takes the request. -------------
  // Router (explorer_router.cpp)
  HttpResponse ServeGovernanceRedirect(const HttpRequest& req);
  HttpResponse ServeRpcRefusal(const HttpRequest& req);
  // Chain, address and staking endpoints (api_chain.cpp)
  HttpResponse ServeAPIStats(const HttpRequest& req);
  HttpResponse ServeAPIMempool(const HttpRequest& req);
  HttpResponse ServeAPIMining(const HttpRequest& req);
  HttpResponse ServeAPIBalance(const HttpRequest& req);
  HttpResponse ServeAPIUtxos(const HttpRequest& req);
  HttpResponse ServeAPITxHistory(const HttpRequest& req);
  HttpResponse ServeAPITierStatus(const HttpRequest& req);
  HttpResponse ServeAPIProposals(const HttpRequest& req);
  HttpResponse ServeAPIVault(const HttpRequest& req);
  HttpResponse ServeAPIStakingInfo(const HttpRequest& req);
  HttpResponse ServeAPIMyStake(const HttpRequest& req);
  // REST resources under /api/v1/ (api_rest.cpp)
  HttpResponse ServeREST(const HttpRequest& req);
  HttpResponse RestAddress(const std::string& address);
  HttpResponse RestBlock(const std::string& text);
  HttpResponse RestRichList();
  // One block as the REST API and the pages' scripts read it.
  std::string BlockJSON(const Block& block) const;
  // Token and exchange endpoints (exchange_endpoints.cpp)
  HttpResponse ServeAPIOrderBook(const HttpRequest& req);
  HttpResponse ServeAPIPrice(const HttpRequest& req);
  HttpResponse ServeAPIPostOrder(const HttpRequest& req);
  HttpResponse ServeAPITokenBalance(const HttpRequest& req);
  HttpResponse ServeAPISendToken(const HttpRequest& req);
  HttpResponse ServeAPITokenHistory(const HttpRequest& req);
  HttpResponse ServeAPICancelOrder(const HttpRequest& req);
  // The exchange and token pages (exchange_pages.cpp)
  HttpResponse ServeExchangePage(const HttpRequest& req);
  HttpResponse ServeTokensPage(const HttpRequest& req);
  // Pages: static_pages.cpp, block_pages.cpp, address_page.cpp, dashboard_page.cpp,
  // rich_list_page.cpp, staking_pages.cpp, mining_page.cpp, validators_page.cpp
  HttpResponse ServeLanding(const HttpRequest& req);
  HttpResponse ServeWalletPage(const HttpRequest& req);
  HttpResponse ServeTiers(const HttpRequest& req);
  HttpResponse ServeMiningPage(const HttpRequest& req);
  HttpResponse ServeStaking(const HttpRequest& req);
  HttpResponse ServeVaultPage(const HttpRequest& req);
  HttpResponse ServeRichList(const HttpRequest& req);
  HttpResponse ServeBlocksPage(const HttpRequest& req);
  HttpResponse ServeValidatorsPage(const HttpRequest& req);
  HttpResponse ServeRulesPage(const HttpRequest& req);
  HttpResponse ServeManifest(const HttpRequest& req);
  HttpResponse ServeIcon(const HttpRequest& req);
  HttpResponse ServeBlock(const HttpRequest& req, const std::string& hash_text);
  HttpResponse ServeBlockByHeight(const HttpRequest& req, uint64_t height);
  HttpResponse ServeTx(const HttpRequest& req, const std::string& txid_text);
  HttpResponse ServeAddress(const HttpRequest& req, const std::string& address);

  Blockchain* chain_;
  Mempool* mempool_;
  uint16_t port_ = DEFAULT_PORT;
  std::atomic<uint64_t> requests_served_{0};
  std::atomic<uint64_t> active_handlers_{0};
  OnChainTokenLedger* tokens_ = nullptr;
  RpcServer* rpc_ = nullptr;
  ValidatorRegistry* validators_ = nullptr;
  TierEngine* tiers_ = nullptr;
  std::string proposals_fallback_ = "[]";
  // The vault, pool and endorsement-pool addresses the pages and endpoints
  // compare with; tests put kit addresses here.
  BuiltInAddresses builtins_;
  // Filled on first use per tip; Computed() tells how often.
  mutable TipCache<RichListSnapshot> rich_cache_;
  mutable TipCache<TipFigures> figures_cache_;
  mutable TipCache<ScriptOutputs> vault_outputs_cache_;

  // The explorer's own order book, used when there is no RPC service (or
  // its reply lacks the result and error markers).
  OrderBook book_;
  // Steady clock of the posting limit's windows; tests move it.
  std::function<std::chrono::steady_clock::time_point()> steady_now_ = [] {
    return std::chrono::steady_clock::now();
  };

 private:
  // The result value of an order-book method called in process, or an
  // error reply as {"error": its message}; empty without the RPC service
  // or when the reply lacks the markers.
  std::optional<std::string> BookRpcAnswer(const std::string& method, const std::vector<std::string>& params) const;
  // Counts one posting of the request's client; false once it is over the
  // limit of its window.
  bool CountPosting(const HttpRequest& req);
  std::string ClientKey(const HttpRequest& req) const;

  std::mutex order_rate_mutex_;
  // client key -> (postings in the window, window start)
  std::unordered_map<std::string, std::pair<int, std::chrono::steady_clock::time_point>> order_rate_;

  void HandleRequest(int fd, compat::SteadyTime deadline);
  // Whatever arrived until the end of the header block, the size limit, the
  // end of the stream or the deadline.
  static std::string ReadRequest(int fd, compat::SteadyTime deadline);

  ExplorerOptions options_;
  compat::LoopbackListener listener_;
};

}  // namespace murn::explorer
