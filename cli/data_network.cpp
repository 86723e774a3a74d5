/*
 * Records which network a data directory belongs to in a one-line file named network, so a node
 * started with the wrong network option can be stopped. ReadDataNetwork classifies that file
 * against the wanted network, and WriteDataNetwork stores the tag atomically. OtherNetworkLine
 * builds the refusal message, naming the start option that matches the stored tag.
 */
#include "cli/data_network.h"

#include <sys/stat.h>

#include <optional>

#include "core/compat_file.h"
#include "core/key_text.h"

namespace murn::cli {
namespace {

constexpr uint32_t OWNER_ONLY = 0600;
// Far above the longest name; a larger file names no network.
constexpr size_t MAX_FILE_BYTES = 64;

std::string FilePath(const std::string& datadir) { return datadir + "/network"; }

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symlink counts as present even when its target is missing.
  return ::lstat(path.c_str(), &st) == 0;
}

// The option that starts a node of the network named `tag`.
std::string StartOption(const std::string& tag) {
  if (tag == "regtest") return "--regtest";
  if (tag == "test") return "--testnet";
  return "neither --regtest nor --testnet";
}

}  // namespace

const char* NetworkTag(Network network) {
  switch (network) {
    case Network::Regtest:
      return "regtest";
    case Network::Test:
      return "test";
    case Network::Main:
      break;
  }
  return "main";
}

DataNetwork ReadDataNetwork(const std::string& datadir, Network network) {
  const std::string path = FilePath(datadir);
  if (!Exists(path)) return {DataNetwork::State::Unmarked, ""};
  std::optional<std::string> text = ReadFileCapped(path, MAX_FILE_BYTES);
  if (!text) return {DataNetwork::State::Unreadable, ""};
  std::string tag = *text;
  // One trailing LF, then one CR, is dropped, so both "test\n" and "test\r\n" read as test.
  if (!tag.empty() && tag.back() == '\n') tag.pop_back();
  if (!tag.empty() && tag.back() == '\r') tag.pop_back();
  for (Network n : {Network::Main, Network::Test, Network::Regtest}) {
    if (tag != NetworkTag(n)) continue;
    if (n == network) return {DataNetwork::State::Same, tag};
    return {DataNetwork::State::Other, tag};
  }
  // Text that names none of the three networks is treated like a file that cannot be read.
  return {DataNetwork::State::Unreadable, ""};
}

bool WriteDataNetwork(const std::string& datadir, Network network) {
  return compat::WriteFileAtomic(FilePath(datadir), std::string(NetworkTag(network)) + "\n", OWNER_ONLY);
}

bool HasStores(const std::string& datadir) { return Exists(datadir + "/db"); }

std::string OtherNetworkLine(const std::string& datadir, const std::string& held) {
  return "  [FATAL] Data directory " + datadir + " holds the " + held + " chain; start with " + StartOption(held) +
         " or choose another --datadir";
}

}  // namespace murn::cli
