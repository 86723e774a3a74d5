// Who mined on the active chain, read from the per-script block heights the
// chain keeps; the cost grows with the number of miners, not of blocks.
#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {

std::vector<MinerParticipant> Blockchain::MinerParticipation() const {
  std::vector<MinerParticipant> out;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [script_hex, heights] : miner_heights_) {
      // Ascending; the genesis block is left out.
      const auto from = std::lower_bound(heights.begin(), heights.end(), uint64_t{1});
      if (from == heights.end()) continue;
      const std::optional<Bytes> script = TryParseHex(script_hex);
      if (!script || !IsP2PKHScript(*script)) continue;
      std::string address = ScriptToAddress(*script, false);
      if (address.empty() || address == VAULT_ADDRESS) continue;
      out.push_back({std::move(address), static_cast<uint64_t>(heights.end() - from), *from, heights.back()});
    }
  }
  std::sort(out.begin(), out.end(), [](const MinerParticipant& a, const MinerParticipant& b) {
    return a.first_block != b.first_block ? a.first_block < b.first_block : a.address < b.address;
  });
  return out;
}

}  // namespace murn
