// Read-only summaries of the pool for the information methods.
#include <mutex>

#include "chain/mempool.h"

namespace murn {

Mempool::Summary Mempool::GetSummary() const {
  std::lock_guard lock(mutex_);
  return Summary{entries_.size(), total_bytes_};
}

std::vector<std::string> Mempool::GetTxIds() const {
  std::vector<std::string> ids;
  std::lock_guard lock(mutex_);
  ids.reserve(entries_.size());
  for (const auto& entry : entries_) ids.push_back(entry.first);
  return ids;
}

}  // namespace murn
