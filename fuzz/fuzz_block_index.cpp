// Index-file text from disk: loading never crashes or over-allocates, and
// every loaded entry writes back to a line that parses to the same entry.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "storage/storage_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  murn::StorageEngine store("/nonexistent-murn-fuzz", 0x724D524E);
  store.LoadIndexFrom(in);
  for (const auto& [hash, entry] : store.entries_) {
    if (hash != entry.hash) std::abort();
    std::string line = murn::FormatIndexLine(entry);
    line.pop_back();
    auto back = murn::ParseIndexLine(line);
    if (!back || !(*back == entry)) std::abort();
    if (entry.file > store.file_number_) std::abort();
  }
  if (store.hash_by_height_.size() > store.entries_.size() + size) std::abort();
  return 0;
}
