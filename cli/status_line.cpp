#include "cli/status_line.h"

#include <cstdio>
#include <iomanip>
#include <mutex>
#include <sstream>

#include "core/compat_time.h"
#include "core/console_format.h"
#include "node/murn_node.h"

namespace murn::cli {

namespace {

constexpr double kUnitsPerCoin = 100'000'000.0;

std::string ClockText(std::chrono::system_clock::time_point now) {
  const compat::TimeOfDay t = compat::LocalTimeOfDay(std::chrono::system_clock::to_time_t(now));
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return buf;
}

}  // namespace

void PrintStatus(const MurnNode& node, const std::string& /*miner_address*/, bool mining, std::ostream& out,
                 std::chrono::system_clock::time_point now) {
  const uint64_t height = node.chain_.TipHeight();
  const uint64_t supply = node.chain_.IssuedSupply();
  size_t pooled = 0;
  {
    std::lock_guard<std::mutex> lock(node.mempool_.mutex_);
    pooled = node.mempool_.entries_.size();
  }
  const uint64_t peers = node.p2p_ ? node.p2p_->ConnectedPeers() : 0;

  std::ostringstream line;
  line << std::fixed << std::setprecision(2);
  line << "\033[90m[" << ClockText(now) << "] \033[0m"
      << "height=\033[1m" << height << "\033[0m"
      << "  supply=\033[38;5;220m" << static_cast<double>(supply) / kUnitsPerCoin << " MURN\033[0m"
      << "  mempool=" << pooled << "  phase="
      << (supply >= node.chain_.StakingActivationSupply() ? "\033[36mstandard\033[0m" : "bootstrap");
  if (mining) line << (node.synced_.load() ? "\033[32m  [mining]\033[0m" : "\033[90m  [syncing]\033[0m");
  line << "  peers=" << peers << "\n";
  // The stream keeps the line's number format for later output.
  KeepFixedTwoDecimals(out);
  out << line.str();
  out.flush();
}

}  // namespace murn::cli
