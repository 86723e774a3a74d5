/*
 * Parses command-line arguments by looking each one up in a static option table. Each entry says
 * whether a value follows and holds a function that applies it to Options. An apply function
 * returns nothing to continue, or a ParseResult that ends parsing on the spot; that is how refused
 * values, --help, --version and --wallet stop the loop. The same table's entries that carry a
 * meaning build the "Also:" block of HelpText. Peer entries are checked strictly here, while
 * SplitHostPort reads them leniently.
 */
#include "cli/args.h"

#include <arpa/inet.h>

#include <algorithm>

#include "cli/settings.h"
#include "core/address.h"
#include "core/decimal.h"

namespace murn::cli {
namespace {

EarlyEnd Refused(const std::string& option, const std::string& value) {
  // Status 1, with the message on the error stream and nothing on standard output.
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

using Outcome = std::optional<ParseResult>;

Outcome Port(const char* option, const std::string& v, uint16_t& out) {
  // A value above 65535 or not purely decimal is refused, so the cast below never narrows a larger
  // number.
  auto port = ParseDecimal(v, 65535);
  if (!port) return Refused(option, v);
  out = static_cast<uint16_t>(*port);
  return std::nullopt;
}

// The line of an option under "Also:", its meaning from column 23 like the
// usage text's.
std::string AlsoLine(const std::string& left, const std::string& meaning) {
  std::string line = "  " + left;
  // Pads the left part to column 23; a part already that long, such as "  --explorerport <port>"
  // at exactly 23 characters, still gets one space.
  line.append(line.size() < 23 ? 23 - line.size() : 1, ' ');
  return line + meaning + "\n";
}

std::string OptionLeft(const OptionEntry& entry) {
  std::string left;
  // Aliases are joined with commas, e.g. "--verbose, --quiet" or "--help, -h", and the value name
  // is appended after them.
  for (const std::string& name : entry.names) left += (left.empty() ? "" : ", ") + name;
  if (!entry.value_name.empty()) left += " " + entry.value_name;
  return left;
}

const OptionEntry* Find(const std::string& arg) {
  // Exact linear search, so "--RPCPORT" or "--rpcport=8335" is an unknown option.
  for (const OptionEntry& entry : OptionTable()) {
    if (std::find(entry.names.begin(), entry.names.end(), arg) != entry.names.end()) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string Options::DataDir() const {
  std::string dir = datadir.empty() ? std::string(DEFAULT_DATA_DIR) : datadir;
  // Turning backslashes into slashes keeps the path consistent with joins such as datadir +
  // "/network".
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


const std::vector<OptionEntry>& OptionTable() {
  // A function-local static built once on first use; Find and HelpText read this same vector, so
  // help order is table order.
  static const std::vector<OptionEntry> table = {
      {{"--regtest"}, Takes::Nothing, "", "", [](Options& o, const std::string&) -> Outcome {
         o.regtest = true;
         return std::nullopt;
       }},
      {{"--testnet"}, Takes::Nothing, "", "", [](Options& o, const std::string&) -> Outcome {
         o.testnet = true;
         return std::nullopt;
       }},
      {{"--mine"}, Takes::Nothing, "", "", [](Options& o, const std::string&) -> Outcome {
         o.mine = true;
         return std::nullopt;
       }},
      {{"--datadir"}, Takes::Value, "<path>", "", [](Options& o, const std::string& v) -> Outcome {
         o.datadir = v;
         return std::nullopt;
       }},
      {{"--miner"}, Takes::Value, "<addr>", "", [](Options& o, const std::string& v) -> Outcome {
         o.miner = v;
         return std::nullopt;
       }},
      {{"--rpcport"}, Takes::Value, "<port>", "",
       [](Options& o, const std::string& v) -> Outcome { return Port("--rpcport", v, o.rpc_port); }},
      {{"--p2pport"}, Takes::Value, "<port>", "",
       [](Options& o, const std::string& v) -> Outcome { return Port("--p2pport", v, o.p2p_port); }},
      {{"--connect"}, Takes::Value, "<host:port>", "", [](Options& o, const std::string& v) -> Outcome {
         if (!ConnectPortReadsWhole(v)) return Refused("--connect", v);
         o.connect.push_back(v);
         return std::nullopt;
       }},
      {{"--nomine"}, Takes::Nothing, "", "Do not mine (the regtest network mines by default)",
       [](Options& o, const std::string&) -> Outcome {
         o.nomine = true;
         return std::nullopt;
       }},
      {{"--setup"}, Takes::Nothing, "", "Same as --mine", [](Options& o, const std::string&) -> Outcome {
         o.mine = true;
         return std::nullopt;
       }},
      {{"--explorerport"}, Takes::Value, "<port>", "Block explorer port on 127.0.0.1 (default: 8080; 0: any free port)",
       [](Options& o, const std::string& v) -> Outcome { return Port("--explorerport", v, o.explorer_port); }},
      {{"--explorer-proxy"}, Takes::Value, "<address>",
       "Trust X-Real-IP from this reverse proxy's address (IPv4) for the explorer's per-visitor limits",
       [](Options& o, const std::string& v) -> Outcome {
         // Compared with the text of each connection's peer address, so only
         // the dotted form that address takes can ever match.
         in_addr parsed{};
         if (inet_pton(AF_INET, v.c_str(), &parsed) != 1) return Refused("--explorer-proxy", v);
         o.explorer_proxy = v;
         return std::nullopt;
       }},
      {{"--staking-supply"}, Takes::Value, "<coins>",
       "Staking activates at this supply in whole coins, with forced validators and test minimums",
       [](Options& o, const std::string& v) -> Outcome {
         // The cap keeps the coins' base units within 64 bits, per MAX_STAKING_SUPPLY_COINS.
         auto coins = ParseDecimal(v, MAX_STAKING_SUPPLY_COINS);
         if (!coins) return Refused("--staking-supply", v);
         o.staking_supply = *coins;
         return std::nullopt;
       }},
      // Lets a regression test hold the issuer's key.
      {{"--token-issuer"}, Takes::Value, "<addr>", "The address that may mint WBTC (regtest only)",
       [](Options& o, const std::string& v) -> Outcome {
         // An address that AddressToScript cannot turn into a script is refused.
         if (AddressToScript(v).empty()) return Refused("--token-issuer", v);
         o.token_issuer = v;
         return std::nullopt;
       }},
      {{"--verbose", "--quiet"}, Takes::Nothing, "", "Accepted; no effect",
       [](Options&, const std::string&) -> Outcome { return std::nullopt; }},
      {{"--wallet"}, Takes::OptionalPath, "[file]",
       "Run the wallet manager on a wallet file (default: wallet.murn) instead of the node",
       [](Options&, const std::string& v) -> Outcome { return WalletRun{v.empty() ? "wallet.murn" : v}; }},
      {{"--version"}, Takes::Nothing, "", "Print the version and exit",
       [](Options&, const std::string&) -> Outcome { return EarlyEnd{0, VersionText(), ""}; }},
      {{"--help", "-h"}, Takes::Nothing, "", "Print this text and exit",
       [](Options&, const std::string&) -> Outcome { return EarlyEnd{0, HelpText(), ""}; }},
  };
  return table;
}

const std::string& HelpText() {
  // Built once on first call; only entries with a meaning get an Also line, so the usage-text
  // options are not listed twice.
  static const std::string text = [] {
    std::string s = UsageText() + "Also:\n";
    for (const OptionEntry& entry : OptionTable()) {
      if (!entry.meaning.empty()) s += AlsoLine(OptionLeft(entry), entry.meaning);
    }
    s +=
        "\n  A second node beside the first, with its own data folder, not mining:\n"
        "    murn-node --regtest --nomine --datadir ./murn-data-b --rpcport 8335 --p2pport 28334 "
        "--connect 127.0.0.1:28333\n\n";
    return s;
  }();
  return text;
}

std::string VersionText() { return std::string("murn-node ") + NODE_VERSION + "\n"; }

ParseResult ParseArgs(const std::vector<std::string>& args) {
  Options o;
  const size_t n = args.size();
  for (size_t i = 0; i < n; ++i) {
    const std::string& a = args[i];
    const OptionEntry* entry = Find(a);
    // Unknown arguments, including stray values, are warned about and skipped rather than ending
    // the parse.
    if (!entry) {
      o.warnings.push_back("Unknown option ignored: " + a);
      continue;
    }
    std::string value;
    const bool has_next = i + 1 < n;
    if (entry->takes == Takes::Value) {
      // E.g. a final "--rpcport" leaves rpc_port at 8334 and adds a warning.
      if (!has_next) {
        o.warnings.push_back("Option " + a + " needs a value; ignored");
        continue;
      }
      // Takes::Value consumes the next argument whatever it is, so "--datadir --mine" sets datadir
      // to "--mine" and does not enable mining.
      value = args[++i];
    } else if (entry->takes == Takes::OptionalPath && has_next && !args[i + 1].empty() && args[i + 1][0] != '-') {
      // "--wallet w.murn" takes the path, while "--wallet --help" leaves value empty and --help is
      // read on the next pass.
      value = args[++i];
    }
    // Any answer returns at once, so "--help --bogus" prints help without warning about --bogus,
    // and a refused value stops later options from being applied.
    if (Outcome end = entry->apply(o, value)) return std::move(*end);
  }
  // Checked after the loop so --token-issuer may come before or after --regtest.
  if (!o.token_issuer.empty() && !o.regtest) return EarlyEnd{1, "", "  [ERR] --token-issuer needs --regtest\n"};
  return o;
}

ParseResult ParseArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // argv[0], the program name, is skipped, and a null entry becomes an empty string, which no
  // option name matches.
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
      // Main breaks out to the return after the switch, which also covers any value outside the
      // enumerators.
      break;
  }
  return MainnetConfig();
}

std::optional<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view entry, uint16_t default_port) {
  const size_t colon = entry.rfind(':');
  if (colon == std::string_view::npos) return std::make_pair(std::string(entry), default_port);
  std::string host(entry.substr(0, colon));
  std::string_view port_text = entry.substr(colon + 1);
  // A missing or non-digit port keeps the default: "host:" and "host:x" both give the host with
  // default_port.
  if (port_text.empty() || port_text[0] < '0' || port_text[0] > '9') return std::make_pair(host, default_port);
  // Only the leading digits count, so "host:80x" gives port 80, while a number above 65535 makes
  // the whole entry fail.
  const auto port = ParseLeadingDecimal(port_text, 65535);
  if (!port) return std::nullopt;
  return std::make_pair(std::move(host), static_cast<uint16_t>(*port));
}

}  // namespace murn::cli
