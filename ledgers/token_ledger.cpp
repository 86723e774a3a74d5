/*
 * Applies token operations from committed blocks to per-token balances, supplies and a bounded
 * transfer history, all under `mutex_`. ProcessBlock decodes each OP_RETURN payload carrying the
 * token prefix and passes MINT and TRANSFER to ApplyTokenOp. ApplyTokenOp checks the token,
 * amount, text fields, issuer and sender proof before it writes anything, so a rejected operation
 * leaves no trace. Balances are keyed as token, colon, address and are held in 1e-8 units, which
 * the double getters convert for display. Snapshot and Restore copy the whole ledger, token table
 * included.
 */
#include "ledgers/token_ledger.h"

#include <algorithm>

#include "core/hex.h"
#include "core/json_text.h"
#include "ledgers/ledger_ops.h"

namespace murn {

namespace {

constexpr char kTokenPrefix[] = "MURN_TOKEN|";

// The view has an explicit length of 4 so that the NUL is searched for too; a plain literal would
// end at that NUL.
bool HasForbiddenChar(const std::string& s) {
  return s.find_first_of(std::string_view("|\r\n\0", 4)) != std::string::npos;
}

std::string BalanceKey(const std::string& token, const std::string& address) { return token + ":" + address; }

// Worked example: 150,000,000 units become 1.5.
double UnitsToCoins(uint64_t units) { return static_cast<double>(units) / 1e8; }

}  // namespace

// The only place a token is added. Block processing never creates one, so operations naming any
// other symbol are dropped.
OnChainTokenLedger::OnChainTokenLedger(const std::string& issuer) {
  tokens_["WBTC"] = OnChainTokenInfo{"WBTC", "Wrapped Bitcoin", issuer, 8, "BTC"};
}

void OnChainTokenLedger::ProcessBlock(const Block& block) {
  // Held for the whole block, so readers never see a block half applied.
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Transaction& tx : block.transactions) {
    // The carrier's proven senders are requested only when a MINT or TRANSFER reaches
    // ApplyTokenOp.
    LazyProvenSenders proven(tx);
    for (const TxOutput& out : tx.outputs) {
      std::string payload = ExtractOpReturnPayload(out.script_pubkey);
      if (payload.empty() || !HasOpPrefix(payload, kTokenPrefix)) continue;
      auto op = DecodeTokenOp(payload);
      if (!op) continue;
      // Only these two can change anything; the rest costs no proof.
      if (op->op != "MINT" && op->op != "TRANSFER") continue;
      ApplyTokenOp(*op, tx, proven.Get(), block.height, block.header.time);
    }
  }
}

void OnChainTokenLedger::ApplyTokenOp(const TokenOpData& op, const Transaction& tx, uint64_t height,
                                      uint64_t time) {
  // Filters before ProvenSenderHashes is called, so operations that change nothing cost no proof.
  // Every other check is left to the overload below.
  if (op.op != "MINT" && op.op != "TRANSFER") return;
  ApplyTokenOp(op, tx, ProvenSenderHashes(tx), height, time);
}

void OnChainTokenLedger::ApplyTokenOp(const TokenOpData& op, const Transaction& tx,
                                      const std::vector<Bytes20>& proven, uint64_t height, uint64_t time) {
  auto tok = tokens_.find(op.token);
  if (tok == tokens_.end()) return;
  const bool mint = op.op == "MINT";
  if (!mint && op.op != "TRANSFER") return;
  const auto units = TokenAmountUnits(op.amount);
  // Rejected when the amount is missing or zero, before any text is checked.
  if (!units || *units == 0) return;
  if (HasForbiddenChar(op.token) || HasForbiddenChar(op.from) || HasForbiddenChar(op.to) ||
      HasForbiddenChar(op.memo))
    return;
  if (op.from.empty()) return;
  const std::string& issuer = tok->second.issuer;
  // A MINT must name the issuer as sender, and like a transfer it must also be proven by an input
  // of the carrier.
  if (mint && op.from != issuer) return;
  if (!AddressIsProven(proven, op.from)) return;

  const std::string from_key = BalanceKey(op.token, op.from);
  const std::string to_key = BalanceKey(op.token, op.to);
  auto from_it = balances_.find(from_key);
  const uint64_t from_balance = from_it == balances_.end() ? 0 : from_it->second;
  // A transfer needs the full amount in the sender's balance; a mint debits nobody.
  if (!mint && from_balance < *units) return;
  auto to_it = balances_.find(to_key);
  uint64_t to_balance = to_it == balances_.end() ? 0 : to_it->second;
  if (!mint && from_key == to_key) to_balance -= *units;  // the debit comes first
  if (to_balance > UINT64_MAX - *units) return;
  auto supply_it = supply_.find(op.token);
  const uint64_t supply = supply_it == supply_.end() ? 0 : supply_it->second;
  if (mint && supply > UINT64_MAX - *units) return;

  // The debit is written before the credit, and for a self-transfer both writes hit the same key.
  // Worked example: with a balance of 50 and an amount of 20, the debit writes 30 and the credit
  // writes 30 + 20 = 50, so the balance is unchanged.
  if (!mint) balances_[from_key] = from_balance - *units;
  balances_[to_key] = to_balance + *units;
  // A transfer to the issuer is a burn; a mint that pays the issuer is not.
  const bool burn = !mint && op.to == issuer;
  // The supply changes only on a mint or a burn. A burn lowers an existing supply by the amount
  // but never below 0, and a burn for a token with no supply entry leaves supply untouched.
  if (mint)
    supply_[op.token] = supply + *units;
  else if (burn && supply_it != supply_.end())
    supply_it->second = supply - std::min(supply, *units);

  // Each applied operation appends one record. Past MAX_TOKEN_HISTORY records, the oldest are
  // dropped from the front, so only the newest 2000 remain.
  const Bytes32 txid = tx.GetTxID();
  history_.push_back(TokenTransferRecord{BytesToHex(txid.data(), txid.size()), op.token, op.from, op.to, *units,
                                         height, time, op.memo, mint, burn});
  while (history_.size() > MAX_TOKEN_HISTORY) history_.pop_front();
}

uint64_t OnChainTokenLedger::GetBalanceUnits(const std::string& token, const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = balances_.find(BalanceKey(token, address));
  return it == balances_.end() ? 0 : it->second;
}

uint64_t OnChainTokenLedger::GetSupplyUnits(const std::string& token) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = supply_.find(token);
  return it == supply_.end() ? 0 : it->second;
}

double OnChainTokenLedger::GetBalance(const std::string& token, const std::string& address) const {
  return UnitsToCoins(GetBalanceUnits(token, address));
}

double OnChainTokenLedger::GetSupply(const std::string& token) const {
  return UnitsToCoins(GetSupplyUnits(token));
}

// Walks from the newest record and keeps those the address sent or received; a self-transfer is
// kept once. Matches older than the retained 2000 records are already gone.
std::vector<TokenTransferRecord> OnChainTokenLedger::GetHistory(const std::string& address, int limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TokenTransferRecord> out;
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    if (it->from != address && it->to != address) continue;
    out.push_back(*it);
    if (static_cast<long long>(out.size()) >= limit) break;
  }
  return out;
}

std::vector<TokenTransferRecord> OnChainTokenLedger::GetAllHistory(int limit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<TokenTransferRecord> out;
  // Unlike GetHistory, a limit of 0 or below returns nothing.
  if (limit <= 0) return out;
  for (auto it = history_.rbegin(); it != history_.rend() && out.size() < static_cast<size_t>(limit); ++it)
    out.push_back(*it);
  return out;
}

// Reads only `r`, so no lock is taken. The memo is escaped like every other text field, and the
// amount is written from units by FormatUnits8.
std::string OnChainTokenLedger::TransferToJSON(const TokenTransferRecord& r) const {
  std::string j;
  j.reserve(256 + r.memo.size());
  j += "{\"txid\":\"" + JsonEscape(r.txid);
  j += "\",\"token\":\"" + JsonEscape(r.token);
  j += "\",\"from\":\"" + JsonEscape(r.from);
  j += "\",\"to\":\"" + JsonEscape(r.to);
  j += "\",\"amount\":" + FormatUnits8(r.amount);
  j += ",\"block\":" + std::to_string(r.block);
  j += ",\"time\":" + std::to_string(r.time);
  j += ",\"memo\":\"" + JsonEscape(r.memo);
  j += "\",\"is_mint\":";
  j += r.is_mint ? "true" : "false";
  j += ",\"is_burn\":";
  j += r.is_burn ? "true" : "false";
  j += "}";
  return j;
}

// The token table stays, so the ledger can be rebuilt from the chain without re-running the
// constructor.
void OnChainTokenLedger::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  balances_.clear();
  supply_.clear();
  history_.clear();
}

OnChainTokenLedger OnChainTokenLedger::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *this;
}

void OnChainTokenLedger::Restore(const OnChainTokenLedger& copy) {
  // Assigning a ledger to itself is skipped; otherwise the whole state, tokens included, is
  // replaced under this ledger's mutex.
  if (&copy == this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  *this = copy;
}

}  // namespace murn
