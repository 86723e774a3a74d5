/*
 * Builds the parameter record for each of the three networks. Each call returns a fresh record,
 * and all three share one genesis time.
 */
#include "core/network_config.h"

namespace murn {

namespace {

// Built-in seed hosts, shared by the main and test networks.
std::vector<std::string> PublicSeeds() {
  return {"seed1.murn.invalid", "seed2.murn.invalid", "seed3.murn.invalid"};
}

constexpr uint32_t GENESIS_TIME = 1751328000;

}  // namespace

NetworkConfig MainnetConfig() {
  NetworkConfig c;
  c.name = "Murn Mainnet";
  c.magic = MAINNET_MAGIC;
  c.p2p_port = 8333;
  c.address_version = 0x32;
  c.genesis_bits = 0x1d00ffff;
  c.genesis_time = GENESIS_TIME;
  c.tagline = MAINNET_TAGLINE;
  c.is_testnet = false;
  c.staking_activation_supply = 5'000'000'000;
  // The main and test networks each get their own copy of the same seed list.
  c.seeds = PublicSeeds();
  c.force_validators_active = false;
  return c;
}

NetworkConfig TestnetConfig() {
  NetworkConfig c;
  c.name = "Murn Testnet";
  c.magic = TESTNET_MAGIC;
  c.p2p_port = 18333;
  // Testnet and regtest use the same address version byte.
  c.address_version = 0x6F;
  c.genesis_bits = 0x1f00ffff;
  c.genesis_time = GENESIS_TIME;
  c.tagline = TESTNET_TAGLINE;
  c.is_testnet = true;
  c.staking_activation_supply = 1'000'000'000'000;
  c.seeds = PublicSeeds();
  c.force_validators_active = true;
  return c;
}

// Regtest sets no seed hosts, so its list stays empty. Validators are forced active here, as on
// testnet.
NetworkConfig RegtestConfig() {
  NetworkConfig c;
  c.name = "Murn Regtest";
  c.magic = REGTEST_MAGIC;
  c.p2p_port = 28333;
  c.address_version = 0x6F;
  c.genesis_bits = 0x207fffff;
  c.genesis_time = GENESIS_TIME;
  c.tagline = REGTEST_TAGLINE;
  c.is_testnet = true;
  c.staking_activation_supply = 10'000'000'000;
  c.force_validators_active = true;
  return c;
}

}  // namespace murn
