// The command line: options read left to right into settings, with the
// options that end the program at once (--help, --version, --wallet) and
// refused number values reported before anything else happens. The parser
// is built from one table, which also writes the help text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/network_config.h"

namespace murn::cli {

inline constexpr uint16_t DEFAULT_RPC_PORT = 8334;
inline constexpr char DEFAULT_DATA_DIR[] = "./murn-data";
// The largest whole-coin count whose base units fit in 64 bits.
inline constexpr uint64_t MAX_STAKING_SUPPLY_COINS = 184'467'440'737;

enum class Network { Main, Test, Regtest };

struct Options {
  bool regtest = false;
  bool testnet = false;
  bool mine = false;
  bool nomine = false;
  uint64_t staking_supply = 0;  // whole coins; 0 = no override
  std::string datadir;          // as given; see DataDir()
  std::string miner;
  std::string token_issuer;  // regtest only; empty = the built-in issuer
  uint16_t rpc_port = DEFAULT_RPC_PORT;
  uint16_t p2p_port = 0;  // 0 = the network's port
  // Out of the usage text, under "Also:"; 0 binds a free port.
  uint16_t explorer_port = 8080;
  // The reverse proxy in front of the explorer (an IPv4 address): its
  // "X-Real-IP" names the visitor. Empty: no proxy is trusted.
  std::string explorer_proxy;
  std::vector<std::string> connect;
  // Arguments that were ignored, as "[WARN]" texts (without the tag) for
  // standard error: unknown options and value options given last.
  std::vector<std::string> warnings;

  // --regtest anywhere wins over --testnet.
  Network network() const { return regtest ? Network::Regtest : testnet ? Network::Test : Network::Main; }
  // --nomine only keeps regtest from mining by default.
  bool mining() const { return mine || (regtest && !nomine); }
  // "./murn-data" when none was given, every backslash turned into a slash.
  std::string DataDir() const;
};

// The program ends during parsing with this status and these texts.
struct EarlyEnd {
  int status = 0;
  std::string out;
  std::string err;
};

// --wallet: the wallet manager runs on this file instead of the node.
struct WalletRun {
  std::string path;
};

using ParseResult = std::variant<Options, EarlyEnd, WalletRun>;

enum class Takes {
  Nothing,
  Value,         // the next argument, whatever it looks like
  OptionalPath,  // the next argument, unless it is missing or begins with '-'
};

// One option the parser accepts.
struct OptionEntry {
  std::vector<std::string> names;  // exact, case-sensitive
  Takes takes = Takes::Nothing;
  std::string value_name;  // "<port>" in the help text
  // Its line under "Also:"; empty for the options of the usage text.
  std::string meaning;
  // Applies the option; an answer ends parsing with it. `value` is empty
  // for Takes::Nothing and for an OptionalPath without a path.
  std::optional<ParseResult> (*apply)(Options& o, const std::string& value);
};

// Every option ParseArgs accepts, in help order.
const std::vector<OptionEntry>& OptionTable();

// `args` are the arguments after the program name.
ParseResult ParseArgs(const std::vector<std::string>& args);
ParseResult ParseArgs(int argc, const char* const* argv);

// The usage text (the first part of --help).
const std::string& UsageText();
// What --help prints: the usage text, then the "Also:" block with a line
// for every option beyond it and a second-node example that runs.
const std::string& HelpText();
// What --version prints.
std::string VersionText();

NetworkConfig ConfigFor(Network network);

// A peer entry split at its last ':'. The port is the leading decimal
// number of the text after it, or `default_port` when that text does not
// begin with a digit or there is no ':'. None when the number passes 65535.
std::optional<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view entry, uint16_t default_port);

}  // namespace murn::cli
