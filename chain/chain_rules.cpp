/*
 * Supplies ChainRules defaults (system clock, standard streams, one signature worker per core) and
 * per-network variants: the regression-test magic fixes the genesis bits, and any other non-test
 * network gets the checkpoint table.
 */
#include "chain/chain_rules.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "chain/blockchain.h"
#include "core/network_config.h"

namespace murn {

ChainRules::ChainRules() : err(&std::cerr), out(&std::cout) {}

uint64_t ChainRules::SystemClock() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

size_t ChainRules::DefaultSigCheckWorkers() {
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when it cannot tell; 1 keeps the at-least-one rule.
  return cores == 0 ? 1 : cores;
}

ChainRules ChainRules::ForNetwork(const NetworkConfig& net) {
  ChainRules r;
  if (net.magic == REGTEST_MAGIC) {
    r.fixed_bits = net.genesis_bits;
  } else if (!net.is_testnet) {
    r.checkpoints = Blockchain::GetCheckpoints();
  }
  return r;
}

}  // namespace murn
