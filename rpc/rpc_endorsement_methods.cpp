// Block endorsement with a key the caller passes: the signed endorsement
// of one height, paid from the validator's address, takes the place of the
// address's endorsements still waiting in the pool. The old ones are taken
// out and the new one admitted in one step of the pool, so a refusal
// leaves the old ones pooled.
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "chain/blockchain.h"
#include "chain/op_return_tx.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/keys.h"
#include "ledgers/validator_registry.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_operation_tx.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Looked at in the pool, best fee rate first, as a block would take them.
constexpr uint64_t kPoolWindowCount = 999;
constexpr uint64_t kPoolWindowBytes = 1'000'000;

bool HasLoneNullInput(const Transaction& tx) { return tx.inputs.size() == 1 && tx.inputs[0].IsNullPrevout(); }

// The first zero-value OP_RETURN output decides: its text after the
// opcode and one push byte names an endorsement.
bool IsEndorsementTx(const Transaction& tx) {
  for (const TxOutput& out : tx.outputs) {
    const Bytes& s = out.script_pubkey;
    if (out.value != 0 || s.empty() || s[0] != 0x6a) continue;
    const std::string text = s.size() > 2 ? std::string(s.begin() + 2, s.end()) : std::string();
    return text.find("ENDORSE") != std::string::npos;
  }
  return false;
}

struct PooledEndorsements {
  std::vector<std::string> ids;
  std::unordered_set<std::string> outpoints;  // what they spend, usable again
};

// The caller's pooled endorsement transactions: one of their inputs spends
// a coin of the paying script that the chain still holds.
PooledEndorsements FindPooledEndorsements(const Blockchain& chain, Mempool& pool, const Bytes& script) {
  PooledEndorsements found;
  for (const auto& [tx, fee] : pool.GetBlockTransactionsWithFees(kPoolWindowCount, kPoolWindowBytes)) {
    if (HasLoneNullInput(tx)) continue;
    bool owned = false;
    for (const TxInput& in : tx.inputs) {
      const auto coin = chain.GetUTXO(in.prev_txid, in.prev_index);
      if (coin && coin->script_pubkey == script) {
        owned = true;
        break;
      }
    }
    if (!owned || !IsEndorsementTx(tx)) continue;
    found.ids.push_back(HashToHex(tx.GetTxID()));
    for (const TxInput& in : tx.inputs) found.outpoints.insert(UTXOKey(in.prev_txid, in.prev_index));
  }
  return found;
}

std::string StatusOnly(const char* status) { return JsonBuilder::Object({{"status", JsonBuilder::String(status)}}); }

}  // namespace

void RpcServer::RegisterEndorsementMethods() {
  Register("endorseblock", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: endorseblock <address> <privkey_hex> [height]");
    const PayingKey key =
        CheckPayingKey(params[0], params[1], "Invalid privkey hex", "Private key does not match the supplied address");
    const std::string key_text = BytesToHex(key.pubkey.data(), key.pubkey.size());
    const Blockchain& chain = ChainOf(this);
    Mempool& pool = PoolOf(this);

    const uint64_t tip = chain.TipHeight();
    const uint64_t fallback = tip > 1 ? tip - 1 : 0;
    uint64_t height = fallback;
    if (params.size() > 2) height = ReadWholeOr(params[2], "Invalid height");
    if (height == 0) return StatusOnly("no_block");

    const Bytes32 hash = chain.GetBlock(height).GetHash();
    const std::string answered_height = std::to_string(height);
    if (validators_) {
      for (const EndorsementRecord& r : validators_->GetEndorsements(height)) {
        if (r.pubkey_hex == key_text)
          return JsonBuilder::Object({{"status", "\"already_endorsed\""}, {"height", answered_height}});
      }
    }

    const Bytes signature = Sign(key.privkey, ValidatorRegistry::BuildEndorseMessage(height, hash));
    if (signature.empty()) throw std::runtime_error("Signing failed");
    const std::string op_text = ValidatorRegistry::BuildEndorseOp(height, HashToHex(hash), BytesToHex(signature));

    const Bytes script = AddressToScript(params[0]);
    const PooledEndorsements old = FindPooledEndorsements(chain, pool, script);
    OperationTx op = BuildOperationTx(chain, pool, params[0], op_text,
                                      "Insufficient funds for endorsement fee — queue endorsement via mining instead",
                                      old.outpoints);
    SignEveryInput(op.tx, key.privkey, key.pubkey, op.script);
    const Mempool::AddResult verdict =
        pool.Replace(old.ids, op.tx, static_cast<uint32_t>(chain.TipHeight()), chain);
    if (verdict != Mempool::Accepted)
      throw std::runtime_error(std::string("Mempool rejected endorsement tx: ") + Mempool::ResultToString(verdict));
    // Announced so that a node that does not mine still gets it confirmed.
    if (relay_tx_) relay_tx_(op.tx);
    return JsonBuilder::Object({{"status", "\"endorsed\""},
                                {"height", answered_height},
                                {"txid", JsonBuilder::String(HashToHex(op.tx.GetTxID()))}});
  });
}

}  // namespace murn
