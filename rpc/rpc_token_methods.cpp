// The token ledger's methods: four reads, and mints and transfers built as
// real transactions that the sender pays and signs, so the ledger can tie
// each operation to the key of its `from` address.
#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "core/token_op.h"
#include "ledgers/ledger_ops.h"
#include "ledgers/token_ledger.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_operation_tx.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

constexpr char kTokenLedgerMissing[] = "Token ledger not available";

// The ledger's mutex is held only while the definitions are copied, so later calls such as
// GetSupplyUnits run with it released.
std::vector<OnChainTokenInfo> TokenDefinitions(const OnChainTokenLedger& ledger) {
  std::vector<OnChainTokenInfo> out;
  std::lock_guard<std::mutex> lock(ledger.mutex_);
  out.reserve(ledger.tokens_.size());
  for (const auto& [symbol, info] : ledger.tokens_) out.push_back(info);
  return out;
}

// Without a ledger the answer is an empty array; with_issuer places issuer between name and
// supply.
std::string TokenList(const OnChainTokenLedger* ledger, bool with_issuer) {
  std::vector<std::string> items;
  if (ledger) {
    for (const OnChainTokenInfo& info : TokenDefinitions(*ledger)) {
      std::vector<std::pair<std::string, std::string>> members = {{"id", JsonBuilder::String(info.symbol)},
                                                                  {"name", JsonBuilder::String(info.name)}};
      if (with_issuer) members.emplace_back("issuer", JsonBuilder::String(info.issuer));
      members.emplace_back("supply", FormatUnits8(ledger->GetSupplyUnits(info.symbol)));
      items.push_back(JsonBuilder::Object(members));
    }
  }
  return JsonBuilder::Array(items);
}

// The amount parameter, read whole; "stod" as std::stod words its errors.
double ReadAmount(const std::string& text) {
  const double amount = ReadRealOrThrow(text, "stod");
  // Rejects NaN, infinities, zero and negatives, so every token operation moves a positive amount.
  if (!std::isfinite(amount) || amount <= 0.0) throw std::invalid_argument("Amount must be a positive finite number");
  return amount;
}

// Callers have checked at least four parameters; the memo at index 4 is optional here, and a
// non-empty CheckTokenOp result becomes invalid_argument.
TokenOpData TokenOp(const char* op, const RpcServer::Params& params, double amount) {
  TokenOpData data;
  data.op = op;
  data.token = params[0];
  data.from = params[1];
  data.to = params[2];
  data.amount = amount;
  data.memo = params.size() > 4 ? params[4] : "";
  const std::string problem = CheckTokenOp(data);
  if (!problem.empty()) throw std::invalid_argument(problem);
  return data;
}

// Units of the sender's pooled transfers that his key signed; transfers
// naming him that anyone else pooled do not count.
uint64_t ProvenPendingUnits(const Mempool& mempool, const std::string& token, const std::string& from) {
  // The trailing separator keeps sender "abc" from matching transfers from "abcd".
  const std::string prefix = "MURN_TOKEN|TRANSFER|" + token + "|" + from + "|";
  uint64_t sum = 0;
  for (const Transaction& tx : mempool.PendingTokenTransfers(token, from)) {
    // Only transactions proving `from` count, so others cannot lower his spendable balance by
    // pooling transfers in his name.
    if (!TxProvesAddress(tx, from)) continue;
    for (const TxOutput& out : tx.outputs) {
      const std::string payload = ExtractOpReturnPayload(out.script_pubkey);
      if (!HasOpPrefix(payload, prefix)) continue;
      const auto op = DecodeTokenOp(payload);
      const auto units = op ? TokenAmountUnits(op->amount) : std::nullopt;
      // Saturating sum: when adding would pass UINT64_MAX the sum stays there, which sendtoken
      // then treats as exceeding any balance.
      if (units) sum = *units > UINT64_MAX - sum ? UINT64_MAX : sum + *units;
    }
  }
  return sum;
}

bool IsMainFormAddress(const std::string& text) {
  // Round trip: the text must decode to a script and re-render exactly as given, so spellings that
  // decode but print differently are refused.
  const Bytes script = AddressToScript(text);
  return !script.empty() && ScriptToAddress(script, false) == text;
}

}  // namespace

void RpcServer::RegisterTokenMethods() {
  Register("gettokens", [this](const Params&) { return TokenList(tokens_, true); });

  Register("gettokenbalance", [this](const Params& params) {
    // A missing ledger gives the same usage error as too few parameters.
    if (!tokens_ || params.size() < 2) throw std::invalid_argument("Usage: gettokenbalance TOKEN ADDRESS");
    return FormatUnits8(tokens_->GetBalanceUnits(params[0], params[1]));
  });

  Register("gettokenhistory", [this](const Params& params) {
    std::vector<std::string> items;
    if (tokens_) {
      // No address asks for up to 50 records across all tokens; an address asks for up to 20 of
      // its own.
      const auto records = params.empty() ? tokens_->GetAllHistory(50) : tokens_->GetHistory(params[0], 20);
      for (const TokenTransferRecord& r : records) items.push_back(tokens_->TransferToJSON(r));
    }
    return JsonBuilder::Array(items);
  });

  Register("getonchainstatus", [this](const Params& params) {
    if (!tokens_) return JsonBuilder::Object({{"error", JsonBuilder::String("on-chain tokens not available")}});
    if (params.empty()) return TokenList(tokens_, false);
    // With no token named, WBTC is assumed; the balance reads the full address, but the answer
    // echoes it only when MayEcho allows.
    const std::string token = params.size() > 1 ? params[1] : "WBTC";
    return JsonBuilder::Object({{"token", JsonBuilder::String(token)},
                                {"address", JsonBuilder::String(Echoed(params[0]))},
                                {"balance", FormatUnits8(tokens_->GetBalanceUnits(token, params[0]))}});
  });

  // Both write methods end alike: the recipient check, the sender's key,
  // the transaction paid and signed by `from`, the pool, the relay.
  auto sign_and_pool = [this](const Params& params, const TokenOpData& op) {
    // The recipient is checked before the key; the key sits at index 5, so a caller must pass the
    // memo slot, even empty, to sign.
    if (!IsMainFormAddress(op.to)) throw std::invalid_argument("Invalid recipient address");
    if (params.size() < 6) throw std::invalid_argument("Token operations must be signed: pass the sender's private key");
    const PayingKey key = CheckPayingKey(op.from, params[5], "Invalid privkey hex (need 64 chars)",
                                         "Private key does not match the sending address");
    if (!chain_ || !mempool_) throw std::runtime_error("Chain not ready");
    // Building draws the fee from `from`'s own funds; a verdict other than Accepted is thrown with
    // the pool's reason.
    OperationTx built = BuildOperationTx(*chain_, *mempool_, op.from, EncodeTokenOp(op), "Insufficient funds for fee");
    const Mempool::AddResult verdict = SignAndAdmitOperationTx(built, key, *chain_, *mempool_);
    if (verdict != Mempool::Accepted)
      throw std::runtime_error(std::string("Mempool rejected token tx: ") + Mempool::ResultToString(verdict));
    // Relayed only once the pool accepted it; the answer is the txid as a JSON string.
    if (relay_tx_) relay_tx_(built.tx);
    return JsonBuilder::String(HashToHex(built.tx.GetTxID()));
  };

  Register("minttoken", [this, sign_and_pool](const Params& params) {
    if (!tokens_) throw std::runtime_error(kTokenLedgerMissing);
    if (params.size() < 4) throw std::invalid_argument("Usage: minttoken TOKEN ISSUER RECIPIENT AMOUNT [MEMO]");
    // The issuer parameter must match the token's registered issuer, read under the ledger mutex
    // in its own scope; an unknown token is unauthorized, and sign_and_pool later requires the key
    // of that same issuer.
    bool authorized = false;
    {
      std::lock_guard<std::mutex> lock(tokens_->mutex_);
      auto it = tokens_->tokens_.find(params[0]);
      authorized = it != tokens_->tokens_.end() && it->second.issuer == params[1];
    }
    // The token is named only when short enough to echo.
    if (!authorized)
      throw std::runtime_error(MayEcho(params[0]) ? "Not authorized to mint " + params[0]
                                                  : "Not authorized to mint this token");
    const TokenOpData op = TokenOp("MINT", params, ReadAmount(params[3]));
    return sign_and_pool(params, op);
  });

  Register("sendtoken", [this, sign_and_pool](const Params& params) {
    if (!tokens_) throw std::runtime_error(kTokenLedgerMissing);
    if (params.size() < 4) throw std::invalid_argument("Usage: sendtoken TOKEN FROM TO AMOUNT [MEMO]");
    const TokenOpData op = TokenOp("TRANSFER", params, ReadAmount(params[3]));
    const uint64_t units = *TokenAmountUnits(op.amount);
    const uint64_t balance = tokens_->GetBalanceUnits(op.token, op.from);
    const uint64_t pending = mempool_ ? ProvenPendingUnits(*mempool_, op.token, op.from) : 0;
    // Checking pending > balance first keeps balance - pending from wrapping; balance 100 with 30
    // pending allows up to 70, so 80 is refused.
    if (pending > balance || units > balance - pending)
      throw std::runtime_error(MayEcho(params[0]) ? "Insufficient " + params[0] + " balance"
                                                  : "Insufficient token balance");
    return sign_and_pool(params, op);
  });
}

}  // namespace murn
