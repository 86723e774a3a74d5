// Serves an in-process explorer over a small kit chain, with stubbed RPC
// replies and probe pages, for the browser checks of texts and layouts no
// real chain carries.
//
//   murn-explorer-fixture <scenario>
// "layout": the probe pages; "exchange": also a token ledger whose
// transfers carry hostile texts, and a few orders in the RPC book;
// "pages": RPC replies (promotion, validators, stakers) carrying hostile
// texts, and under /norpc/ a second explorer without the RPC service whose
// registry holds a record with hostile texts.
// Prints "Explorer fixture: http://127.0.0.1:PORT" and serves until SIGTERM.
#include <signal.h>

#include <iostream>
#include <map>
#include <string>

#include "chain/mempool.h"
#include "core/compat_deadline_io.h"
#include "core/compat_socket.h"
#include "core/loopback_listener.h"
#include "explorer/block_explorer.h"
#include "explorer/layout.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::kit {
namespace {

using explorer::HtmlWrap;
using explorer::HttpRequest;
using explorer::HttpResponse;

// A loopback port nothing listens on: the font host that never answers.
uint16_t ClosedPort() {
  const int fd = compat::ListenTcp("127.0.0.1", 0, 1);
  const uint16_t port = compat::BoundPort(fd);
  compat::CloseSocket(fd);
  return port;
}

// Probe pages: the layout around content that tests the harness itself.
std::map<std::string, std::string> ProbeContents() {
  return {
      {"plain",
       "<div class=\"card\"><div class=\"card-title\">Probe</div>"
       "<span class=\"mono\" id=\"mono-cell\">0123456789abcdef</span>"
       "<span id=\"mono-ref\" style=\"font-family:monospace;font-size:14px\">0123456789abcdef</span></div>"},
      {"alert", "<script>alert('probe');</script>"},
      {"console-error", "<script>console.error('probe console error');</script>"},
      {"xss", "<img src=\"data:,\" onerror=\"__xss.push('probe')\"><script>__xss.push('inline')</script>"},
      {"fetch", "<div id=\"out\">waiting</div><script>fetch('/api/stats').then(function(r){return r.json();})"
                ".then(function(j){document.getElementById('out').textContent=j.height;});</script>"},
  };
}

// Texts that must show as text: quotes, markup, script ends and control
// bytes other than CR, LF and NUL.
const char* const kHostile[] = {
    "<img src=x onerror=\"window.__xss.push('to')\">",
    "\"><script>window.__xss.push('memo')</script>",
    "'\\\x07\x1b</script><svg onload=window.__xss.push('svg')>",
    "javascript:window.__xss.push('js')",
};

void FillTokens(OnChainTokenLedger& tokens) {
  std::lock_guard<std::mutex> lock(tokens.mutex_);
  tokens.supply_["WBTC"] = 300'000'000;
  for (int i = 0; i < 8; ++i) {
    TokenTransferRecord r;
    r.txid = std::string(62, 'a') + std::to_string(10 + i);
    r.token = "WBTC";
    r.from = i == 0 ? "" : kHostile[i % 4];
    r.to = kHostile[(i + 1) % 4];
    r.amount = 12'500'000u * static_cast<uint64_t>(i + 1);
    r.block = static_cast<uint64_t>(i + 1);
    r.time = 1'700'000'000u + static_cast<uint64_t>(i) * 60;
    r.memo = kHostile[(i + 2) % 4];
    r.is_mint = i == 0;
    r.is_burn = i == 7;
    tokens.history_.push_back(r);
  }
}

// getpromoinfo, getvalidators and getstakinginfo answers whose texts are
// hostile; every text is a well-formed JSON string.
void StubHostileReplies(RpcServer& rpc) {
  const auto str = [](const char* t) { return JsonBuilder::String(t); };
  const std::string promo = std::string("{\"current_multiplier\":1.5000,\"promos\":[{\"id\":1,\"name\":") +
                            str(kHostile[1]) + ",\"start\":1,\"end\":500,\"multiplier\":1.5000,\"active\":true,"
                            "\"blocks_left\":497}]}";
  rpc.methods_["getpromoinfo"] = [promo](const RpcServer::Params&) { return promo; };
  std::string validators = "{\"system_active\":true,\"unlock_threshold_murn\":10.00000000,"
                           "\"total_staked_murn\":30.00000000,\"min_stake_murn\":20.00000000,\"validator_count\":4,"
                           "\"validators\":[";
  for (int i = 0; i < 4; ++i) {
    if (i) validators += ",";
    validators += "{\"pubkey\":" + str(kHostile[i]) + ",\"address\":" + str(kHostile[(i + 1) % 4]) +
                  ",\"registered_height\":" + std::to_string(i + 1) + ",\"staked_murn\":25.00}";
  }
  validators += "]}";
  rpc.methods_["getvalidators"] = [validators](const RpcServer::Params&) { return validators; };
  std::string stakers = "{\"staking_active\":true,\"total_staked_murn\":75.00000000,\"stakers\":[";
  for (int i = 0; i < 3; ++i) {
    if (i) stakers += ",";
    stakers += "{\"address\":" + str(kHostile[i]) + ",\"staked_murn\":25.00000000,\"multiplier\":" + str(kHostile[3]) +
               ",\"mining_multiplier\":1.25,\"lockup_multiplier\":1.00,\"share_pct\":33.3333,\"unlock_height\":" +
               std::to_string(i == 0 ? 0 : 10080) + "}";
  }
  stakers += "]}";
  rpc.methods_["getstakinginfo"] = [stakers](const RpcServer::Params&) { return stakers; };
  rpc.methods_["getstake"] = [](const RpcServer::Params&) { return std::string("{\"staked_murn\":0.00000000}"); };
}

class Fixture {
 public:
  explicit Fixture(const std::string& scenario) : rpc_(&harness_.chain, &mempool_, nullptr), explorer_(&harness_.chain, &mempool_) {
    harness_.InsertGenesis();
    harness_.MineBlocks(3);
    rpc_.RegisterMethods();
    rpc_.methods_["getproposals"] = [](const RpcServer::Params&) { return std::string("[]"); };
    rpc_.methods_["getstakinginfo"] = [](const RpcServer::Params&) {
      return std::string("{\"total_staked_murn\":12.50000000}");
    };
    explorer_.rpc_ = &rpc_;
    if (scenario == "exchange") {
      FillTokens(tokens_);
      explorer_.tokens_ = &tokens_;
      const std::string buyer = TestKey(1, false).address, seller = TestKey(2, false).address;
      const std::string orders[][3] = {{"sell", "0.000002", seller},
                                       {"buy", "0.000001", buyer},
                                       {"buy", "0.0000015", buyer},
                                       {"sell", "0.0000015", seller}};
      for (const auto& o : orders)
        rpc_.Handle("{\"id\":1,\"method\":\"postorder\",\"params\":[\"" + o[0] + "\",\"" + o[1] + "\",\"1\",\"" + o[2] +
                    "\"]}");
    }
    if (scenario == "pages") {
      StubHostileReplies(rpc_);
      {
        std::lock_guard<std::mutex> lock(registry_.mutex_);
        registry_.validators_["k"] = ValidatorRecord{kHostile[2], kHostile[0], 2, true};
      }
      bare_.validators_ = &registry_;
    }
    explorer::LayoutSettings s;
    const std::string dead = "http://127.0.0.1:" + std::to_string(ClosedPort());
    s.wallet_url = dead + "/wallet";
    s.buy_url = dead + "/buy";
    s.site_url = dead + "/";
    s.font_stylesheet = dead + "/css2?family=JetBrains+Mono:wght@300;400;500;600;700&display=swap";
    explorer::SetLayoutSettings(s);
  }

  HttpResponse Answer(const HttpRequest& req) {
    // /probe/<name>[/<active key>]; "_" stands for the empty key.
    if (req.segments.size() >= 2 && req.segments[0] == "probe") {
      static const auto contents = ProbeContents();
      auto it = contents.find(req.segments[1]);
      if (it == contents.end()) return HttpResponse::NotFound(req.path);
      std::string active = req.segments.size() >= 3 ? req.segments[2] : "_";
      if (active == "_") active.clear();
      return HttpResponse::HTML(HtmlWrap("Probe &mdash; " + it->first, it->second, active));
    }
    // /norpc/<path>: the same chain through the explorer without RPC.
    if (!req.segments.empty() && req.segments[0] == "norpc") {
      HttpRequest inner = req;
      inner.path = req.path.substr(6);
      inner.segments.erase(inner.segments.begin());
      return bare_.Route(inner);
    }
    return explorer_.Route(req);
  }

  bool Start() {
    compat::ListenerLimits limits;
    // The browser opens sockets ahead of use and may send on one many
    // seconds later: a short deadline would answer that request as empty.
    limits.request_deadline = std::chrono::seconds(120);
    return listener_.Start(0, 16, limits, [this](int fd, compat::SteadyTime deadline) {
      std::string text;
      uint8_t buf[4096];
      while (text.find("\r\n\r\n") == std::string::npos && text.size() < 65'535) {
        const long n = compat::RecvBefore(fd, buf, sizeof buf, deadline);
        if (n <= 0) break;
        text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      }
      std::string reply;
      try {
        reply = Answer(HttpRequest::Parse(text)).Serialize();
      } catch (const std::exception& e) {
        reply = HttpResponse::JSON(std::string("{\"error\":\"fixture: ") + e.what() + "\"}", 500).Serialize();
      }
      compat::SendAllBefore(fd, reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), deadline);
    });
  }
  uint16_t Port() const { return listener_.BoundPort(); }

 private:
  ChainHarness harness_;
  Mempool mempool_;
  OnChainTokenLedger tokens_;
  RpcServer rpc_;
  explorer::BlockExplorer explorer_;
  ValidatorRegistry registry_;
  explorer::BlockExplorer bare_{&harness_.chain, &mempool_};
  compat::LoopbackListener listener_;
};

}  // namespace
}  // namespace murn::kit

int main(int argc, char** argv) {
  const std::string scenario = argc == 2 ? argv[1] : "";
  if (scenario != "layout" && scenario != "exchange" && scenario != "pages") {
    std::cerr << "usage: murn-explorer-fixture layout|exchange|pages\n";
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  murn::kit::Fixture fixture(scenario);
  if (!fixture.Start()) {
    std::cerr << "fixture: cannot listen\n";
    return 1;
  }
  std::cout << "Explorer fixture: http://127.0.0.1:" << fixture.Port() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  return 0;
}
