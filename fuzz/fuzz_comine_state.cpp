// Arbitrary bytes as the stored pool state text, read back by the node's
// loader: nothing crashes, the tallies stay within their bound and keep
// their keys, and what the loader made of the text saves and loads again
// to the same state.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "core/hex.h"
#include "core/network_config.h"
#include "node/comine_pool.h"
#include "node/comine_pool_test_access.h"
#include "node/murn_node.h"
#include "storage/keys.h"

namespace {

struct Scratch {
  std::string dir;
  std::unique_ptr<murn::MurnNode> node;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "fuzz-comine-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    node = std::make_unique<murn::MurnNode>(murn::RegtestConfig(), dir);
  }
  ~Scratch() {
    node.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void Clear(murn::MurnNode& n) {
  murn::CominePoolTestAccess pool(n.CoMining());
  pool.SetPoolUnits(0);
  pool.SetWindowStart(0);
  pool.ClearTallies();
}

std::string State(murn::MurnNode& n) {
  murn::CominePoolTestAccess pool(n.CoMining());
  const murn::ComineTallies tallies = pool.Tallies();
  std::string s = murn::FormatPoolState(pool.PoolUnits(), pool.WindowStart(), tallies);
  // The tally map's order depends on its history; compare scripts by key.
  std::map<std::string, std::string> scripts;
  for (const auto& [hex, t] : tallies) scripts[hex] = murn::BytesToHex(t.script);
  for (const auto& [hex, script] : scripts) s += hex + "=" + script + "\n";
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  murn::MurnNode& n = *scratch.node;
  const std::string key(murn::db::kCominePoolStateKey);
  std::ostringstream sink;
  std::streambuf* old = std::cout.rdbuf(sink.rdbuf());

  Clear(n);
  n.Stores().index_->Put(key, std::string(reinterpret_cast<const char*>(data), size));
  n.LoadCominePool();
  {
    const murn::ComineTallies tallies = murn::CominePoolTestAccess(n.CoMining()).Tallies();
    if (tallies.size() > murn::MAX_COMINE_TALLIES) std::abort();
    for (const auto& [hex, t] : tallies) {
      if (t.script_hex != hex) std::abort();
      if (!t.script.empty() && t.script.size() != 25) std::abort();
    }
  }
  const std::string first = State(n);
  n.SaveCominePool();
  Clear(n);
  n.LoadCominePool();
  if (State(n) != first) std::abort();

  std::cout.rdbuf(old);
  return 0;
}
