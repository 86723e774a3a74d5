/*
 * Formats one status line from the chain height, issued supply, pool size, staking phase and peer
 * count, and writes it to the given stream in one piece.
 */
#include "cli/status_line.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

#include "core/compat_time.h"
#include "core/console_format.h"
#include "node/murn_node.h"

namespace murn::cli {

namespace {

// Converts base units to coins for display; 250'000'000 base units print as 2.50 MURN.
constexpr double kUnitsPerCoin = 100'000'000.0;

// Formats local time as zero-padded hours, minutes and seconds, for example 09:05:03.
std::string ClockText(std::chrono::system_clock::time_point now) {
  const compat::TimeOfDay t = compat::LocalTimeOfDay(std::chrono::system_clock::to_time_t(now));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

}  // namespace

void PrintStatus(const MurnNode& node, const std::string& /*miner_address*/, bool mining, std::ostream& out,
                 std::chrono::system_clock::time_point now) {
  const uint64_t height = node.Chain().TipHeight();
  const uint64_t supply = node.Chain().IssuedSupply();
  const size_t pooled = node.TxPool().EntryCount();
  // Counts 0 peers when the node has no peer server.
  const uint64_t peers = node.PeerServer() ? node.PeerServer()->ConnectedPeers() : 0;

  // Built in its own stream, so the line's number format does not depend on the state of out.
  std::ostringstream line;
  line << std::fixed << std::setprecision(2);
  // The phase reads standard once issued supply reaches the chain's staking activation supply, and
  // bootstrap below it.
  line << "\033[90m[" << ClockText(now) << "] \033[0m"
      << "height=\033[1m" << height << "\033[0m"
      << "  supply=\033[38;5;220m" << static_cast<double>(supply) / kUnitsPerCoin << " MURN\033[0m"
      << "  mempool=" << pooled << "  phase="
      << (supply >= node.Chain().StakingActivationSupply() ? "\033[36mstandard\033[0m" : "bootstrap");
  if (mining) line << (node.IsSynced() ? "\033[32m  [mining]\033[0m" : "\033[90m  [syncing]\033[0m");
  line << "  peers=" << peers << "\n";
  // The stream keeps the line's number format for later output.
  KeepFixedTwoDecimals(out);
  out << line.str();
  out.flush();
}

}  // namespace murn::cli
