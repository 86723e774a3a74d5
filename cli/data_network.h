// The network whose chain a data directory holds, kept in "<dir>/network"
// (owner-only, one line: "main", "test" or "regtest"), so that a start on
// another network stops before it opens or writes anything there.
#pragma once

#include <string>

#include "cli/args.h"

namespace murn::cli {

// "main", "test" or "regtest".
const char* NetworkTag(Network network);

struct DataNetwork {
  enum class State {
    Same,       // the file names this network
    Unmarked,   // no file: a new folder, or one made before the file existed
    Other,      // the file names another network (`held`)
    Unreadable  // the file names no network
  };
  State state = State::Unmarked;
  std::string held;
};

DataNetwork ReadDataNetwork(const std::string& datadir, Network network);

// Writes the file for `network`; false when it cannot be written.
bool WriteDataNetwork(const std::string& datadir, Network network);

// Whether the folder already holds the node's stores (a folder without the
// file whose chain is checked on replay before the file is written).
bool HasStores(const std::string& datadir);

// The fatal line (without colour) for a folder of another network.
std::string OtherNetworkLine(const std::string& datadir, const std::string& held);

}  // namespace murn::cli
