// The command line over arbitrary arguments (the input split at NUL bytes):
// parsing never fails in any other way than its own answers, a refusal
// names the option and ends with status 1, and accepted options hold what
// the parser promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.emplace_back();
    } else {
      args.back().push_back(static_cast<char>(data[i]));
    }
  }
  murn::cli::ParseResult r = murn::cli::ParseArgs(args);
  if (auto* o = std::get_if<murn::cli::Options>(&r)) {
    if (o->staking_supply > murn::cli::MAX_STAKING_SUPPLY_COINS) std::abort();
    if (o->DataDir().find('\\') != std::string::npos || o->DataDir().empty()) std::abort();
    if (o->connect.size() > args.size()) std::abort();
  } else if (auto* e = std::get_if<murn::cli::EarlyEnd>(&r)) {
    if (e->status == 0 && e->out != murn::cli::HelpText() && e->out != murn::cli::VersionText()) std::abort();
    if (e->status == 1 && e->err.rfind("  [ERR] Invalid value for --", 0) != 0) std::abort();
    if (e->status != 0 && e->status != 1) std::abort();
  } else if (std::get<murn::cli::WalletRun>(r).path.empty()) {
    std::abort();
  }
  return 0;
}
