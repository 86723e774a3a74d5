// The main loop's one-line node status.
#pragma once

#include <chrono>
#include <iostream>
#include <string>

namespace murn {
class MurnNode;
}  // namespace murn

namespace murn::cli {

// Writes the status line for `now` (local time) and flushes. Leaves `out` in
// fixed notation with two decimals, so later amounts print the same way.
// `miner_address` is not shown.
void PrintStatus(const MurnNode& node, const std::string& miner_address, bool mining, std::ostream& out = std::cout,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace murn::cli
