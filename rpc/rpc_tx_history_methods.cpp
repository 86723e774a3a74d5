// gettxhistory: an address's statement over a window of at most 5,001
// recent blocks, newest first. The chain keeps no address index, so each
// call reads the window again, in place under the chain's own lock, and
// values spent outputs from up to 500 blocks before it.
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "rpc/rpc_server.h"
#include "rpc/tx_history.h"

namespace murn {

namespace {

constexpr uint64_t kWindowBlocks = 5'001;
constexpr uint64_t kLookBackBlocks = 500;

// std::stoull in base 10; nothing for text it cannot read.
std::optional<uint64_t> ReadHeight(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 10);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Listed {
  uint64_t height;
  std::string txid;
  HistoryEntry entry;
};

}  // namespace

void RpcServer::RegisterTxHistoryMethods() {
  Register("gettxhistory", [this](const Params& params) -> std::string {
    if (!chain_) throw std::runtime_error("Chain not ready");
    if (params.empty()) throw std::invalid_argument("Missing address");
    const Bytes script = AddressToScript(params[0]);
    if (script.empty()) return "[]";

    const uint64_t tip = chain_->tip_height_.load();
    uint64_t end = tip;
    if (params.size() > 2) {
      if (const auto last = ReadHeight(params[2])) end = std::min(*last, tip);
    }
    const uint64_t from = params.size() > 1 ? ReadHeight(params[1]).value_or(0) : 0;
    uint64_t start = std::min(from, end);
    if (end - start >= kWindowBlocks) start = end - (kWindowBlocks - 1);
    const uint64_t reach_lo = start > kLookBackBlocks ? start - kLookBackBlocks : 0;

    // Visited lowest first; listed from the top down afterwards.
    std::vector<Listed> found;
    chain_->VisitBlocks(start, end, [&](const Block& block, const OutputLookup& find_output) {
      const SpentOutputLookup lookup = [&](const Bytes32& txid, uint32_t vout) {
        const FoundOutput f = find_output(txid, vout, reach_lo, end);
        SpentOutputInfo info;
        info.tx_found = f.in_range;
        if (f.output) {
          info.output_found = true;
          info.value = f.output->value;
          info.script = f.output->script_pubkey;
        }
        return info;
      };
      try {
        for (const Transaction& tx : block.transactions) {
          if (auto entry = ClassifyHistoryTx(tx, script, lookup))
            found.push_back({block.height, HashToHex(tx.GetTxID()), std::move(*entry)});
        }
      } catch (const std::exception&) {
        // The listing, read from the top, ends in this block: drop the
        // blocks below it.
        std::erase_if(found, [&](const Listed& l) { return l.height < block.height; });
      }
      return true;
    });

    std::string out = "[";
    std::unordered_set<std::string> listed;
    size_t block_end = found.size();
    // Blocks from the highest down, each block's transactions in order.
    while (block_end > 0) {
      size_t block_begin = block_end;
      while (block_begin > 0 && found[block_begin - 1].height == found[block_end - 1].height) --block_begin;
      for (size_t i = block_begin; i < block_end; ++i) {
        const Listed& l = found[i];
        if (!listed.insert(l.txid).second) continue;
        if (out.size() > 1) out += ',';
        out += HistoryEntryJSON(l.txid, l.height, l.entry);
      }
      block_end = block_begin;
    }
    out += ']';
    return out;
  });
}

}  // namespace murn
