/*
 * Builds the start-up texts as strings for the caller to print, and turns the staking override
 * option into the activation supply and flag the node is given. Nothing here prints or touches the
 * node.
 */
#include "cli/settings.h"

#include <sstream>

#include "cli/colors.h"
#include "core/constants.h"

namespace murn::cli {

std::string BannerText() {
  const std::string rule = "  " + std::string(60, '=') + "\n";
  std::string s = "\n";
  s += GOLD;
  s += BOLD;
  s += rule;
  s += "\n";
  s += "    |\\  /| |   | |==\\  |\\   |\n";
  s += "    | \\/ | |   | |   | | \\  |\n";
  s += "    |    | |   | |==/  |  \\ |\n";
  s += "    |    | |   | |  \\  |   \\|\n";
  s += "    |    | \\===/ |   \\ |    |\n";
  s += "\n";
  s += std::string(46, ' ') + NODE_VERSION + "\n";
  s += "\n";
  s += rule;
  s += RESET;
  s += "\n";
  return s;
}

// Each warning becomes its own line wrapped in YELLOW and RESET; an empty list gives an empty
// string.
std::string WarningLines(const std::vector<std::string>& warnings) {
  std::string s;
  for (const std::string& warning : warnings) s += std::string(YELLOW) + "  [WARN] " + warning + RESET + "\n";
  return s;
}

std::string SettingsBlock(const SettingsView& v) {
  std::ostringstream s;
  s << "  Network:    " << BOLD << v.network_name << RESET << "\n"
    << "  Data dir:   " << v.datadir << "\n"
    << "  P2P port:   " << v.p2p_port << "\n"
    << "  RPC:        " << CYAN << "http://127.0.0.1:" << v.rpc_port << RESET << "\n"
    << "  Mining:     " << (v.mining ? "\033[32menabled\033[0m" : "\033[90mdisabled\033[0m") << "\n"
    << "  EC:         " << GREEN << "libsecp256k1 [hardened]" << RESET << "\n"
    << "  DB:         " << GREEN << "LevelDB [production]" << RESET << "\n"
    << "\n";
  return s.str();
}

StakingPlan PlanStaking(uint64_t override_coins, uint64_t network_supply) {
  StakingPlan plan;
  std::ostringstream s;
  if (override_coins > 0) {
    // The override is in whole coins and is scaled to base units, so 50 becomes 50 * MURN_UNITS.
    plan.activation_supply = override_coins * MURN_UNITS;
    plan.override_minimums = true;
    s << GREY << "  Staking activates at: " << override_coins << " MURN (override)\n" << RESET
      << GREY << "  Validators: force-active (testnet override)\n" << RESET
      << GREY << "  Testnet minimums: stake=10 MURN, validator=50 MURN staked\n" << RESET;
  } else {
    // Without an override the network's supply is used as is. A line is added only when it differs
    // from the default, shown in coins with any fraction.
    plan.activation_supply = network_supply;
    if (network_supply != DEFAULT_STAKING_ACTIVATION) {
      s << GREY << "  Staking activates at: " << static_cast<double>(network_supply) / static_cast<double>(MURN_UNITS)
        << " MURN (config)\n" << RESET;
    }
  }
  // Stays empty when there is no override and the network supply equals the default.
  plan.lines = s.str();
  return plan;
}

}  // namespace murn::cli
