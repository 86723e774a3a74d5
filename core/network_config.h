// The parameters that differ between the main, test and regression-test
// networks. The front end builds one record and the node copies it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murn {

// The main-network tagline is also the text of the genesis coinbase (29 bytes).
inline constexpr char MAINNET_TAGLINE[] = "Murn - Proof of work for all.";
inline constexpr char TESTNET_TAGLINE[] = "Murn Testnet - Break it here";
inline constexpr char REGTEST_TAGLINE[] = "Murn Regtest";

inline constexpr uint32_t MAINNET_MAGIC = 0x4D55524E;  // "NRUM" on the wire
inline constexpr uint32_t TESTNET_MAGIC = 0x744D524E;  // "NRMt"
inline constexpr uint32_t REGTEST_MAGIC = 0x724D524E;  // "NRMr"

struct NetworkConfig {
  std::string name;
  // Message-start value, written little-endian at the start of every peer
  // frame, and the record tag of the flat block files.
  uint32_t magic = 0;
  // Default peer port; also the port dialled on seed hosts.
  uint16_t p2p_port = 0;
  uint8_t address_version = 0;
  uint32_t genesis_bits = 0;
  uint32_t genesis_time = 0;
  std::string tagline;
  bool is_testnet = false;
  // Issued supply (base units) at which staking becomes active.
  uint64_t staking_activation_supply = 0;
  std::vector<std::string> seeds;
  bool force_validators_active = false;
};

NetworkConfig MainnetConfig();
NetworkConfig TestnetConfig();
NetworkConfig RegtestConfig();

}  // namespace murn
