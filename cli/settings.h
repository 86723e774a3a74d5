// The console's start-up texts: the banner, the settings block, the
// command line's warnings and the staking activation lines, and the staking
// settings they announce.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murn::cli {

inline constexpr char NODE_VERSION[] = "v2.5.52";

std::string BannerText();

// The parser's "[WARN]" lines for standard error: shown before anything else
// and again under the start-up summary, where a cleared screen cannot take them.
std::string WarningLines(const std::vector<std::string>& warnings);

struct SettingsView {
  std::string network_name;
  std::string datadir;
  uint16_t p2p_port = 0;  // the one in use
  uint16_t rpc_port = 0;
  bool mining = false;
};
std::string SettingsBlock(const SettingsView& view);

// What the chain and the staking ledger are given.
struct StakingPlan {
  uint64_t activation_supply = 0;  // base units
  // --staking-supply: forced validators and lowered minimums.
  bool override_minimums = false;
  std::string lines;  // printed as they stand
};
inline constexpr uint64_t DEFAULT_STAKING_ACTIVATION = 5'000'000'000;
inline constexpr uint64_t OVERRIDE_MIN_STAKE = 1'000'000'000;
inline constexpr uint64_t OVERRIDE_MIN_VALIDATOR_STAKE = 5'000'000'000;

// `override_coins` 0 means the network's `network_supply` stands.
StakingPlan PlanStaking(uint64_t override_coins, uint64_t network_supply);

}  // namespace murn::cli
