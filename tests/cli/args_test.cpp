// The command line as a pure function: network choice, mining, data
// directory, refused values, and the two options that end parsing.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/args.h"
#include "cli/settings.h"

namespace murn::cli {
namespace {

using Args = std::vector<std::string>;

// If the result is not Options, the failure is recorded and default Options are returned, so the
// loop goes on to report the remaining cases.
Options Parsed(const Args& args) {
  ParseResult r = ParseArgs(args);
  EXPECT_TRUE(std::holds_alternative<Options>(r)) << "not parsed into options";
  return std::holds_alternative<Options>(r) ? std::get<Options>(r) : Options{};
}

TEST(ParseArgs, NetworkAndMiningChoice) {
  struct Case {
    Args args;
    Network network;
    bool mining;
  };
  // --regtest wins over --testnet in either order. Regtest turns mining on unless --nomine appears
  // anywhere, yet "--mine --nomine" still mines on main, so --nomine only cancels regtest's
  // default. --setup turns mining on. Unknown options and stray values do not stop parsing.
  const Case cases[] = {
      {{}, Network::Main, false},
      {{"--testnet", "--regtest"}, Network::Regtest, true},
      {{"--regtest", "--testnet"}, Network::Regtest, true},
      {{"--testnet"}, Network::Test, false},
      {{"--regtest", "--nomine"}, Network::Regtest, false},
      {{"--nomine", "--regtest"}, Network::Regtest, false},
      {{"--mine", "--nomine"}, Network::Main, true},
      {{"--setup"}, Network::Main, true},
      {{"--regtest", "--verbose", "--quiet", "--bogus", "x"}, Network::Regtest, true},
  };
  for (const Case& c : cases) {
    Options o = Parsed(c.args);
    EXPECT_EQ(o.network(), c.network) << ::testing::PrintToString(c.args);
    EXPECT_EQ(o.mining(), c.mining) << ::testing::PrintToString(c.args);
  }
}

TEST(ParseArgs, ValueOptionsTakeTheNextArgumentWhateverItIs) {
  // A value option takes the next argument even when it looks like an option: --miner swallows
  // "--regtest", so the network stays Main. --connect collects every value, and the last --datadir
  // wins. Both port ends, 0 and 65535, are accepted.
  Options o = Parsed({"--miner", "--regtest", "--connect", "a:1", "--connect", "b", "--rpcport", "0",
                      "--p2pport", "65535", "--datadir", "x", "--datadir", "y"});
  EXPECT_EQ(o.miner, "--regtest");
  EXPECT_EQ(o.network(), Network::Main);
  EXPECT_EQ(o.connect, (std::vector<std::string>{"a:1", "b"}));
  EXPECT_EQ(o.rpc_port, 0);
  EXPECT_EQ(o.p2p_port, 65535);
  EXPECT_EQ(o.DataDir(), "y");

  // --datadir without a value keeps the default folder, and backslashes in a value become forward
  // slashes. --rpcport without a value keeps DEFAULT_RPC_PORT.
  EXPECT_EQ(Parsed({"--datadir"}).DataDir(), "./murn-data");
  EXPECT_EQ(Parsed({"--datadir", "a\\b\\c"}).DataDir(), "a/b/c");
  EXPECT_EQ(Parsed({"--rpcport"}).rpc_port, DEFAULT_RPC_PORT);
  // 184467440737 is the largest staking supply accepted and equals MAX_STAKING_SUPPLY_COINS; one
  // more is refused below.
  EXPECT_EQ(Parsed({"--staking-supply", "184467440737"}).staking_supply, MAX_STAKING_SUPPLY_COINS);
  EXPECT_EQ(Parsed({}).explorer_port, 8080);
  EXPECT_EQ(Parsed({"--explorerport", "0"}).explorer_port, 0);
  EXPECT_EQ(Parsed({"--explorerport", "65535"}).explorer_port, 65535);
  EXPECT_EQ(Parsed({}).explorer_proxy, "");
  EXPECT_EQ(Parsed({"--explorer-proxy", "127.0.0.2"}).explorer_proxy, "127.0.0.2");
}

TEST(ParseArgs, RefusedValuesNameOptionAndValue) {
  const std::pair<Args, std::string> cases[] = {
      {{"--rpcport", "abc"}, "  [ERR] Invalid value for --rpcport: abc\n"},
      {{"--rpcport", "70000"}, "  [ERR] Invalid value for --rpcport: 70000\n"},
      {{"--rpcport", "65536"}, "  [ERR] Invalid value for --rpcport: 65536\n"},
      {{"--rpcport", "-1"}, "  [ERR] Invalid value for --rpcport: -1\n"},
      {{"--rpcport", ""}, "  [ERR] Invalid value for --rpcport: \n"},
      {{"--rpcport", " 1"}, "  [ERR] Invalid value for --rpcport:  1\n"},
      {{"--rpcport", "+1"}, "  [ERR] Invalid value for --rpcport: +1\n"},
      {{"--p2pport", "12x"}, "  [ERR] Invalid value for --p2pport: 12x\n"},
      {{"--explorerport", "65536"}, "  [ERR] Invalid value for --explorerport: 65536\n"},
      {{"--explorerport", "8o80"}, "  [ERR] Invalid value for --explorerport: 8o80\n"},
      {{"--staking-supply", "-5"}, "  [ERR] Invalid value for --staking-supply: -5\n"},
      {{"--staking-supply", "184467440738"}, "  [ERR] Invalid value for --staking-supply: 184467440738\n"},
      {{"--staking-supply", "99999999999999999999999"},
       "  [ERR] Invalid value for --staking-supply: 99999999999999999999999\n"},
      // Parsing stops at the first refused value.
      {{"--regtest", "--rpcport", "x", "--help"}, "  [ERR] Invalid value for --rpcport: x\n"},
      // A --connect port that is written must read whole.
      {{"--connect", "127.0.0.1:12x"}, "  [ERR] Invalid value for --connect: 127.0.0.1:12x\n"},
      {{"--connect", "127.0.0.1:99999"}, "  [ERR] Invalid value for --connect: 127.0.0.1:99999\n"},
      {{"--connect", "127.0.0.1:65536"}, "  [ERR] Invalid value for --connect: 127.0.0.1:65536\n"},
      {{"--connect", "host:port"}, "  [ERR] Invalid value for --connect: host:port\n"},
      {{"--connect", "a:1", "--connect", "b:-1"}, "  [ERR] Invalid value for --connect: b:-1\n"},
      // Matched against the text of a peer's address: only that form.
      {{"--explorer-proxy", "localhost"}, "  [ERR] Invalid value for --explorer-proxy: localhost\n"},
      {{"--explorer-proxy", "127.0.0.02"}, "  [ERR] Invalid value for --explorer-proxy: 127.0.0.02\n"},
      {{"--explorer-proxy", "::1"}, "  [ERR] Invalid value for --explorer-proxy: ::1\n"},
  };
  // Every refusal is an EarlyEnd with status 1 and an error line quoting the option and its value
  // exactly as given. Nothing is written to out. Ports must be plain digits within 0..65535, with
  // no sign and no blanks.
  for (const auto& [args, err] : cases) {
    ParseResult r = ParseArgs(args);
    ASSERT_TRUE(std::holds_alternative<EarlyEnd>(r)) << ::testing::PrintToString(args);
    const EarlyEnd& e = std::get<EarlyEnd>(r);
    EXPECT_EQ(e.status, 1);
    EXPECT_EQ(e.err, err);
    EXPECT_EQ(e.out, "");
  }
}

// Ignored arguments are still ignored, but said so; the texts get their
// "[WARN]" tag where they are printed.
TEST(ParseArgs, IgnoredArgumentsAreNamed) {
  const std::pair<Args, std::vector<std::string>> cases[] = {
      {{"--regtest", "--rpc-port", "18351"},
       {"Unknown option ignored: --rpc-port", "Unknown option ignored: 18351"}},
      {{"--verbose", "--quiet", "--nomine"}, {}},
      {{"-x", "--REGTEST"}, {"Unknown option ignored: -x", "Unknown option ignored: --REGTEST"}},
      {{"--regtest", "--rpcport"}, {"Option --rpcport needs a value; ignored"}},
      {{"--connect"}, {"Option --connect needs a value; ignored"}},
      {{"--explorer-proxy"}, {"Option --explorer-proxy needs a value; ignored"}},
      {{"--datadir", "d", "--miner"}, {"Option --miner needs a value; ignored"}},
  };
  // A warning names each ignored argument, including the stray value after an unknown option.
  // --verbose and --quiet pass silently, and names are matched case-sensitively, so --REGTEST is
  // unknown. A value option standing last is ignored with its own warning.
  for (const auto& [args, warnings] : cases) EXPECT_EQ(Parsed(args).warnings, warnings) << ::testing::PrintToString(args);
  // Ports that are not written keep the network's default.
  EXPECT_EQ(Parsed({"--connect", "h", "--connect", "h:", "--connect", "h:0"}).connect,
            (std::vector<std::string>{"h", "h:", "h:0"}));
}

TEST(ParseArgs, TokenIssuerIsARegtestOptionTakingAnAddress) {
  const std::string issuer = "MX7XSfrPJtSWbEhr2qXky7oV7RnzTpWTfT";
  // --token-issuer may come before --regtest, because the check is made after all arguments are
  // read.
  EXPECT_EQ(Parsed({"--token-issuer", issuer, "--regtest"}).token_issuer, issuer);
  EXPECT_EQ(Parsed({"--regtest"}).token_issuer, "");
  // The option is left out of the usage text, which shows it only in the help's "Also:" block.
  EXPECT_EQ(UsageText().find("--token-issuer"), std::string::npos);
  const std::pair<Args, std::string> cases[] = {
      {{"--token-issuer", issuer}, "  [ERR] --token-issuer needs --regtest\n"},
      {{"--testnet", "--token-issuer", issuer}, "  [ERR] --token-issuer needs --regtest\n"},
      {{"--regtest", "--token-issuer", "nope"}, "  [ERR] Invalid value for --token-issuer: nope\n"},
      {{"--token-issuer", issuer.substr(1), "--regtest"},
       "  [ERR] Invalid value for --token-issuer: " + issuer.substr(1) + "\n"},
  };
  // It is refused without --regtest, also under --testnet, and with a value that is not a valid
  // address. Dropping the first character makes the same address invalid.
  for (const auto& [args, err] : cases) {
    ParseResult r = ParseArgs(args);
    ASSERT_TRUE(std::holds_alternative<EarlyEnd>(r)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<EarlyEnd>(r).status, 1);
    EXPECT_EQ(std::get<EarlyEnd>(r).err, err);
  }
}

TEST(ParseArgs, HelpAndWalletEndParsingWhereTheyStand) {
  const std::pair<Args, std::string> ends[] = {
      {{"--help", "--rpcport", "abc"}, HelpText()},
      {{"-h"}, HelpText()},
      {{"--version", "--rpcport", "abc"}, "murn-node v2.5.52\n"},
      {{"--regtest", "--version"}, "murn-node v2.5.52\n"},
  };
  // --help, -h and --version end parsing with status 0 where they stand, so a bad value after them
  // is never read.
  for (const auto& [args, out] : ends) {
    ParseResult r = ParseArgs(args);
    ASSERT_TRUE(std::holds_alternative<EarlyEnd>(r)) << ::testing::PrintToString(args);
    const EarlyEnd& e = std::get<EarlyEnd>(r);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.out, out);
  }
  // The help text begins with the whole usage text.
  EXPECT_EQ(HelpText().rfind(UsageText(), 0), 0u);
  // Twelve lines as printed; the blank lines belong to them.
  const std::string& usage = UsageText();
  EXPECT_EQ(usage.rfind("\nUsage: murn-node [options]\n\n", 0), 0u);
  // Test-only options stay out of it.
  EXPECT_EQ(usage.find("--explorerport"), std::string::npos);
  EXPECT_NE(usage.find("  --connect <host:port> Connect to a peer on startup\n\n  Two-node example:\n"),
            std::string::npos);
  // The usage ends with the "Node B" line followed by one blank line.
  EXPECT_EQ(usage.size() - usage.rfind("    Node B:"),
            std::string("    Node B:  murn-node --regtest --rpcport 8335 --p2pport 28334 --connect 127.0.0.1:28333\n\n")
                .size());

  // A refused value that comes before --help ends parsing first, with status 1.
  ParseResult refused = ParseArgs(Args{"--rpcport", "abc", "--help"});
  ASSERT_TRUE(std::holds_alternative<EarlyEnd>(refused));
  EXPECT_EQ(std::get<EarlyEnd>(refused).status, 1);

  // --wallet ends parsing with a WalletRun. A following argument that starts with "-" is not taken
  // as the path, so "wallet.murn" is used. Any other argument is the path, and the arguments after
  // it are not read, so "abc" is never refused.
  const std::pair<Args, std::string> wallets[] = {
      {{"--wallet", "--regtest"}, "wallet.murn"},
      {{"--wallet"}, "wallet.murn"},
      {{"--wallet", "w.murn", "--rpcport", "abc"}, "w.murn"},
      {{"--regtest", "--wallet", "-x"}, "wallet.murn"},
  };
  for (const auto& [args, path] : wallets) {
    ParseResult r = ParseArgs(args);
    ASSERT_TRUE(std::holds_alternative<WalletRun>(r)) << ::testing::PrintToString(args);
    EXPECT_EQ(std::get<WalletRun>(r).path, path);
  }
}

// Whether `name` stands in `text` as an option of its own: after two blanks
// or ", " and before a blank, a comma or the line end.
bool NamesOption(const std::string& text, const std::string& name) {
  // Each occurrence of name is checked in turn. "--mine" inside "--miner" fails because 'r'
  // follows it, while "  --connect <host:port>" matches because the name sits after two blanks and
  // before a blank.
  for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const bool starts = (at >= 2 && text.compare(at - 2, 2, "  ") == 0) || (at >= 2 && text.compare(at - 2, 2, ", ") == 0);
    const size_t end = at + name.size();
    const bool ends = end == text.size() || text[end] == ' ' || text[end] == ',' || text[end] == '\n';
    if (starts && ends) return true;
  }
  return false;
}

// --help names every option the parser takes: the usage text the options
// it lists, the "Also:" block each of the others with a meaning; the parser
// takes each of them and warns about any other.
TEST(ParseArgs, HelpNamesEveryOptionTheParserTakes) {
  const std::string& help = HelpText();
  // The "Also:" block is whatever the help adds after the usage text.
  const std::string also = help.substr(UsageText().size());
  ASSERT_EQ(also.rfind("Also:\n", 0), 0u) << also;
  for (const OptionEntry& entry : OptionTable()) {
    for (const std::string& name : entry.names) {
      // Options with no meaning of their own must appear in the usage; the others must appear in
      // "Also:". Each name is then parsed alone, with a value if it takes one, and must give no
      // warning.
      EXPECT_TRUE(NamesOption(entry.meaning.empty() ? UsageText() : also, name)) << name << "\n" << help;
      Args args{name};
      if (entry.takes == Takes::Value) args.push_back(name == "--token-issuer" ? "MX7XSfrPJtSWbEhr2qXky7oV7RnzTpWTfT" : "1");
      ParseResult r = ParseArgs(args);
      // --token-issuer alone ends early for want of --regtest, so it yields no Options and no
      // warnings are checked for it.
      if (auto* o = std::get_if<Options>(&r)) {
        EXPECT_TRUE(o->warnings.empty()) << name;
      }
    }
  }
  // These five must be listed in "Also:" even though they never reach the usage.
  for (const char* name : {"--nomine", "--explorerport", "--explorer-proxy", "--token-issuer", "--version"})
    EXPECT_TRUE(NamesOption(also, name)) << name;
  // The second node of the README runs beside the first: its own folder, no wizard.
  EXPECT_NE(also.find("    murn-node --regtest --nomine --datadir ./murn-data-b --rpcport 8335 --p2pport 28334 "
                      "--connect 127.0.0.1:28333\n"),
            std::string::npos)
      << also;
  // Each option one line, its meaning from the usage text's column where the name leaves room.
  EXPECT_NE(also.find("\n  --nomine             Do not mine"), std::string::npos) << also;
}

TEST(SplitHostPort, PortIsTheLeadingNumberAfterTheLastColon) {
  using HP = std::pair<std::string, uint16_t>;
  // With no digits after the last colon, the default port is kept. Digits are read up to the first
  // non-digit, so "123x" gives 123, and leading zeros are allowed. The host keeps any earlier
  // colons. A port above 65535 makes the result nullopt.
  EXPECT_EQ(SplitHostPort("h", 18333), HP("h", 18333));
  EXPECT_EQ(SplitHostPort("h:abc", 18333), HP("h", 18333));
  EXPECT_EQ(SplitHostPort("h:", 18333), HP("h", 18333));
  EXPECT_EQ(SplitHostPort("h:123x", 18333), HP("h", 123));
  EXPECT_EQ(SplitHostPort("a:b:5", 18333), HP("a:b", 5));
  EXPECT_EQ(SplitHostPort("h:65535", 1), HP("h", 65535));
  EXPECT_EQ(SplitHostPort(":7", 1), HP("", 7));
  EXPECT_EQ(SplitHostPort("h:0007", 1), HP("h", 7));
  EXPECT_EQ(SplitHostPort("h:70000", 1), std::nullopt);
  EXPECT_EQ(SplitHostPort("h:65536", 1), std::nullopt);
  EXPECT_EQ(SplitHostPort("h:99999999999999999999999", 1), std::nullopt);
}

TEST(Settings, StakingActivationLines) {
  // PlanStaking takes an override in coins and the network's supply from config. With a zero
  // override it uses the config supply, printing a grey line for regtest and testnet and nothing
  // for mainnet.
  const std::string config_regtest = PlanStaking(0, RegtestConfig().staking_activation_supply).lines;
  EXPECT_EQ(config_regtest, "\033[90m  Staking activates at: 100 MURN (config)\n\033[0m");
  EXPECT_EQ(PlanStaking(0, TestnetConfig().staking_activation_supply).lines,
            "\033[90m  Staking activates at: 10000 MURN (config)\n\033[0m");
  StakingPlan main = PlanStaking(0, MainnetConfig().staking_activation_supply);
  EXPECT_EQ(main.lines, "");
  EXPECT_EQ(main.activation_supply, 5'000'000'000u);
  EXPECT_FALSE(main.override_minimums);

  // An override of 3 coins gives 300'000'000 units, so one coin here is 100'000'000 units. An
  // override also sets override_minimums and adds the force-active and minimum-stake lines.
  StakingPlan over = PlanStaking(3, MainnetConfig().staking_activation_supply);
  EXPECT_EQ(over.activation_supply, 300'000'000u);
  EXPECT_TRUE(over.override_minimums);
  EXPECT_EQ(over.lines,
            "\033[90m  Staking activates at: 3 MURN (override)\n\033[0m"
            "\033[90m  Validators: force-active (testnet override)\n\033[0m"
            "\033[90m  Testnet minimums: stake=10 MURN, validator=50 MURN staked\n\033[0m");
  // The largest override converts to units without any clamp.
  EXPECT_EQ(PlanStaking(MAX_STAKING_SUPPLY_COINS, 0).activation_supply, MAX_STAKING_SUPPLY_COINS * 100'000'000u);
}

TEST(Settings, BannerAndSettingsBlock) {
  const std::string banner = BannerText();
  // The version stands on its own line after 46 blanks.
  EXPECT_NE(banner.find("\n" + std::string(46, ' ') + "v2.5.52\n"), std::string::npos);
  // Settings with P2P port 28333, RPC port 8334 and mining on. The RPC address is printed in cyan
  // and "enabled" in green.
  const std::string block = SettingsBlock({"Murn Regtest", "./murn-data", 28333, 8334, true});
  EXPECT_NE(block.find("  P2P port:   28333\n"), std::string::npos);
  EXPECT_NE(block.find("  RPC:        \033[36mhttp://127.0.0.1:8334\033[0m\n"), std::string::npos);
  EXPECT_NE(block.find("  Mining:     \033[32menabled\033[0m\n"), std::string::npos);
}

}  // namespace
}  // namespace murn::cli
