// gettxhistory: an address's statement over a window of at most 5,001
// recent blocks, newest first. The chain keeps no address index, so each
// call reads the window again, in place under the chain's own lock, and
// values spent outputs from up to 500 blocks before it.
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"
#include "rpc/tx_history.h"

namespace murn {

namespace {

struct Listed {
  uint64_t height;
  std::string txid;
  HistoryEntry entry;
};

}  // namespace

void RpcServer::RegisterTxHistoryMethods() {
  Register("gettxhistory", [this](const Params& params) -> std::string {
    const Blockchain& chain = ChainOf(this);
    if (params.empty()) throw std::invalid_argument("Missing address");
    const Bytes script = AddressToScript(params[0]);
    if (script.empty()) return "[]";

    const HistoryWindow w = ComputeHistoryWindow(chain.TipHeight(), params.size() > 1 ? &params[1] : nullptr,
                                                 params.size() > 2 ? &params[2] : nullptr);

    // Visited lowest first; listed from the top down afterwards.
    std::vector<Listed> found;
    chain.VisitBlocks(w.start, w.end, [&](const Block& block, const OutputLookup& find_output) {
      const SpentOutputLookup lookup = [&](const Bytes32& txid, uint32_t vout) {
        const FoundOutput f = find_output(txid, vout, w.reach_lo, w.end);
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
