#include "cli/args.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/address.h"
#include "core/decimal.h"

namespace murn::cli {
namespace {

EarlyEnd Refused(const std::string& option, const std::string& value) {
  return EarlyEnd{1, "", "  [ERR] Invalid value for " + option + ": " + value + "\n"};
}

// The port after the last ':' is a whole decimal number up to 65535 when
// one is written: "host:12x" or "host:99999" is a typo, not a wish for the
// default port. No ':', or nothing after it, keeps the default.
bool ConnectPortReadsWhole(std::string_view entry) {
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == entry.size()) return true;
  return ParseDecimal(entry.substr(colon + 1), 65535).has_value();
}

}  // namespace

std::string Options::DataDir() const {
  std::string dir = datadir.empty() ? std::string(DEFAULT_DATA_DIR) : datadir;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return dir;
}

const std::string& UsageText() {
  static const std::string text =
      "\nUsage: murn-node [options]\n\n"
      "  --regtest            Regtest mode (instant mining, isolated)\n"
      "  --testnet            Testnet mode\n"
      "  --mine               Enable mining\n"
      "  --datadir <path>     Data directory\n"
      "  --miner <addr>       Mining reward address\n"
      "  --rpcport <port>     RPC port (default: 8334)\n"
      "  --p2pport <port>     P2P port (default: 28333 regtest)\n"
      "  --connect <host:port> Connect to a peer on startup\n\n"
      "  Two-node example:\n"
      "    Node A:  murn-node --regtest --mine --rpcport 8334\n"
      "    Node B:  murn-node --regtest --rpcport 8335 --p2pport 28334 --connect 127.0.0.1:28333\n\n";
  return text;
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  Options o;
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < n;
    if (a == "--wallet") {
      if (has_value && !args[i + 1].empty() && args[i + 1][0] != '-') return WalletRun{args[i + 1]};
      return WalletRun{"wallet.murn"};
    } else if (a == "--help" || a == "-h") {
      return EarlyEnd{0, UsageText(), ""};
    } else if (a == "--regtest") {
      o.regtest = true;
    } else if (a == "--testnet") {
      o.testnet = true;
    } else if (a == "--mine" || a == "--setup") {
      o.mine = true;
    } else if (a == "--nomine") {
      o.nomine = true;
    } else if (a == "--verbose" || a == "--quiet") {
      // accepted, no effect
    } else if (a == "--staking-supply" || a == "--rpcport" || a == "--p2pport" || a == "--explorerport") {
      if (!has_value) {
        o.warnings.push_back("Option " + a + " needs a value; ignored");
        continue;
      }
      const std::string& v = args[++i];
      if (a == "--staking-supply") {
        auto coins = ParseDecimal(v, MAX_STAKING_SUPPLY_COINS);
        if (!coins) return Refused(a, v);
        o.staking_supply = *coins;
      } else {
        auto port = ParseDecimal(v, 65535);
        if (!port) return Refused(a, v);
        (a == "--rpcport" ? o.rpc_port : a == "--p2pport" ? o.p2p_port : o.explorer_port) =
            static_cast<uint16_t>(*port);
      }
    } else if (a == "--token-issuer") {
      // Lets a regression test hold the issuer's key; left out of the usage.
      if (!has_value) continue;
      const std::string& v = args[++i];
      if (AddressToScript(v).empty()) return Refused(a, v);
      o.token_issuer = v;
    } else if (a == "--explorer-proxy") {
      if (!has_value) {
        o.warnings.push_back("Option " + a + " needs a value; ignored");
        continue;
      }
      const std::string& v = args[++i];
      // Compared with the text of each connection's peer address, so only
      // the dotted form that address takes can ever match.
      in_addr parsed{};
      if (inet_pton(AF_INET, v.c_str(), &parsed) != 1) return Refused(a, v);
      o.explorer_proxy = v;
    } else if (a == "--datadir" || a == "--miner" || a == "--connect") {
      if (!has_value) {
        o.warnings.push_back("Option " + a + " needs a value; ignored");
        continue;
      }
      const std::string& v = args[++i];
      if (a == "--datadir") {
        o.datadir = v;
      } else if (a == "--miner") {
        o.miner = v;
      } else {
        if (!ConnectPortReadsWhole(v)) return Refused(a, v);
        o.connect.push_back(v);
      }
    } else {
      o.warnings.push_back("Unknown option ignored: " + a);
    }
  }
  if (!o.token_issuer.empty() && !o.regtest) return EarlyEnd{1, "", "  [ERR] --token-issuer needs --regtest\n"};
  return o;
}

ParseResult ParseArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return ParseArgs(args);
}

NetworkConfig ConfigFor(Network network) {
  switch (network) {
    case Network::Regtest:
      return RegtestConfig();
    case Network::Test:
      return TestnetConfig();
    case Network::Main:
      break;
  }
  return MainnetConfig();
}

std::optional<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view entry, uint16_t default_port) {
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::make_pair(std::string(entry), default_port);
  std::string host(entry.substr(0, colon));
  std::string_view port_text = entry.substr(colon + 1);
  if (port_text.empty() || port_text[0] < '0' || port_text[0] > '9') return std::make_pair(host, default_port);
  const auto port = ParseLeadingDecimal(port_text, 65535);
  if (!port) return std::nullopt;
  return std::make_pair(std::move(host), static_cast<uint16_t>(*port));
}

}  // namespace murn::cli
