// /api/txhistory: an address's transactions in the last 201 blocks, newest
// block first, with the net change of its coins, the fee and a type.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "explorer/block_explorer.h"

namespace murn::explorer {

namespace {

constexpr uint64_t kWindow = 200;  // blocks below the tip, the tip's own added

// One transaction of the window that concerns the address.
struct Concerned {
  std::string id;
  uint64_t height = 0;
  double net = 0.0;  // coins received minus coins the address spent
  double fee = 0.0;
  bool coinbase = false;
  Transaction tx;  // kept for the type
};

double Coins(uint64_t units) { return static_cast<double>(units) / static_cast<double>(MURN_UNITS); }

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The type of a record that is not a coinbase, from its transaction.
std::string TypeOf(const Transaction& tx, double& net, const BuiltInAddresses& builtins) {
  std::string type = net >= 0 ? "received" : "sent";
  const std::string sender = FirstInputSender(tx);
  const std::string memo = OperationText(tx, OpTextMode::kFirstOpReturn);
  const bool from_vault = !sender.empty() && sender == builtins.vault;
  if (Contains(memo, "MURN_DIST|STAKING") && from_vault) {
    type = "staking_distribution";
  } else if (Contains(memo, "MURN_DIST|ENDORSEMENT") && from_vault) {
    type = "endorsement_reward";
  } else if (Contains(memo, "MURN_VALIDATOR|ENDORSE")) {
    type = "endorsement";
    net = -0.001;
  } else if (Contains(memo, "MURN_STAKE|LOCK")) {
    type = "stake_lock";
  } else if (Contains(memo, "MURN_STAKE|UNLOCK")) {
    type = "stake_unlock";
  } else if (Contains(memo, "MURN_VALIDATOR|REGISTER")) {
    type = "validator_register";
  }
  if (type == "received" && !sender.empty()) {
    if (sender == builtins.vault) type = "vault_distribution";
    else if (sender == builtins.pool) type = "comine_payout";
  }
  return type;
}

}  // namespace

HttpResponse BlockExplorer::ServeAPITxHistory(const HttpRequest& req) {
  const std::string address = QueryValue(req, "address");
  if (address.empty()) return HttpResponse::JSON("[]");
  const Bytes script = AddressToScript(address);
  if (script.empty()) return HttpResponse::JSON("[]");
  const uint64_t tip = chain_->TipHeight();
  const uint64_t lo = tip > kWindow ? tip - kWindow : 0;

  // Per block, lowest first, as the visit runs. Every spent output is read
  // through the transaction index under the visit's one lock.
  std::vector<std::vector<Concerned>> blocks;
  chain_->VisitBlocks(lo, tip, [&](const Block& block, const OutputLookup& find_output) {
    std::vector<Concerned> found;
    for (size_t i = 0; i < block.transactions.size(); ++i) {
      const Transaction& tx = block.transactions[i];
      const bool coinbase = i == 0;
      uint64_t total_out = 0, received = 0, total_in = 0, spent = 0;
      bool concerns = false, funded = false, complete = true;
      for (const TxOutput& o : tx.outputs) {
        total_out += o.value;
        if (o.script_pubkey == script) {
          received += o.value;
          concerns = true;
        }
      }
      if (!coinbase && !tx.inputs.empty()) {
        for (const TxInput& in : tx.inputs) {
          const FoundOutput prev = find_output(in.prev_txid, in.prev_index, 0, tip);
          if (!prev.output) {
            complete = false;
            continue;
          }
          total_in += prev.output->value;
          if (prev.output->script_pubkey == script) {
            concerns = funded = true;
            spent += prev.output->value;
          }
        }
      }
      if (!concerns) continue;
      Concerned c;
      c.id = HashToHex(tx.GetTxID());
      c.height = block.height;
      c.net = Coins(received) - Coins(spent);
      c.fee = funded && complete && total_in >= total_out ? Coins(total_in - total_out) : 0.0;
      c.coinbase = coinbase;
      c.tx = tx;
      found.push_back(std::move(c));
    }
    blocks.push_back(std::move(found));
    return true;
  });

  // Newest block first; a repeated id adds its net and keeps the larger fee.
  std::vector<Concerned> records;
  std::unordered_map<std::string, size_t> index;
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
    for (Concerned& c : *b) {
      auto [it, fresh] = index.emplace(c.id, records.size());
      if (fresh) {
        records.push_back(std::move(c));
        continue;
      }
      Concerned& r = records[it->second];
      r.net += c.net;
      if (c.fee > r.fee) r.fee = c.fee;
    }
  }

  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) {
    Concerned& r = records[i];
    const std::string type = r.coinbase ? "coinbase" : TypeOf(r.tx, r.net, builtins_);
    if (i) out += ',';
    out += "{\"txid\":\"" + r.id + "\",\"block_height\":" + std::to_string(r.height);
    out += ",\"net_murn\":" + FormatFixed(r.net, 8) + ",\"fee_murn\":" + FormatFixed(r.fee, 8);
    out += ",\"type\":\"" + type + "\"}";
  }
  out += "]";
  return HttpResponse::JSON(out);
}

}  // namespace murn::explorer
