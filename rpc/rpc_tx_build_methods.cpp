// Payments between single-key addresses: built and signed with the payer's
// key, built unsigned for an outside signer, or submitted finished. What an
// address may spend leaves aside the outputs pooled transactions already
// spend and holds back its staked total, since a stake leaves its coins in
// the address's outputs.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "chain/op_return_tx.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "ledgers/staking_ledger.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_amount.h"
#include "rpc/rpc_operation_tx.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Minimum and default fee of the two building methods.
constexpr uint64_t PAYMENT_MIN_FEE = 100'000;

// The request that both building methods read from their parameters: scripts for both addresses
// and amount and fee in base units. The fee starts at the minimum, so leaving the fee parameter
// out pays 100,000 units.
struct PaymentAsk {
  Bytes from_script;
  Bytes to_script;
  uint64_t amount = 0;
  uint64_t fee = PAYMENT_MIN_FEE;
};

// Turns the amount text into base units, mapping each parse status to its own refusal text. A zero
// or negative amount is refused here, unlike a fee.
uint64_t ReadAmount(const std::string& text) {
  const CoinAmount a = ParseCoinAmount(text);
  switch (a.status) {
    case CoinAmountStatus::kOk: return a.units;
    case CoinAmountStatus::kNoNumber:
    case CoinAmountStatus::kOutOfRange: throw std::invalid_argument("Invalid amount");
    case CoinAmountStatus::kNotPositive: throw std::invalid_argument("Amount must be positive");
    case CoinAmountStatus::kAboveSupply: throw std::invalid_argument("Amount exceeds the maximum supply");
  }
  // Reached only for a status the switch does not list.
  throw std::invalid_argument("Invalid amount");
}

// Anything from 0 up to the minimum pays the minimum; text that is not a
// whole number, negative and not-finite fees are refused.
uint64_t ReadFee(const std::string& text) {
  const CoinAmount f = ParseCoinAmount(text);
  switch (f.status) {
    // A parsed fee below the minimum is raised to it; for example, 40,000 units becomes 100,000.
    case CoinAmountStatus::kOk: return f.units < PAYMENT_MIN_FEE ? PAYMENT_MIN_FEE : f.units;
    case CoinAmountStatus::kNoNumber:
    case CoinAmountStatus::kOutOfRange: throw std::invalid_argument("Invalid amount");
    case CoinAmountStatus::kNotPositive:
      if (f.coins < 0) throw std::invalid_argument("Fee must be non-negative");
      // A zero fee lands here rather than under kOk, and it also pays the minimum.
      return PAYMENT_MIN_FEE;
    case CoinAmountStatus::kAboveSupply: throw std::invalid_argument("Fee exceeds the maximum supply");
  }
  throw std::invalid_argument("Invalid amount");
}

// Parameters 0 to 2 and the optional fee at `fee_at`, checked in the order
// the answers name them: amount, fee, payer, recipient.
PaymentAsk ReadPaymentAsk(const RpcServer::Params& params, size_t fee_at) {
  PaymentAsk ask;
  ask.amount = ReadAmount(params[2]);
  // fee_at is 4 for createtransaction, because the private key sits at 3, and 3 for
  // preparerawtransaction, so a fee is read only when the caller gave one.
  if (params.size() > fee_at) ask.fee = ReadFee(params[fee_at]);
  // The ceiling is checked after the minimum is applied, so a raised fee is tested too.
  if (ask.fee > MAX_BLOCK_FEE_UNITS) throw std::invalid_argument(FeeTooHighText());
  // An empty script means the address did not parse.
  ask.from_script = AddressToScript(params[0]);
  if (ask.from_script.empty()) throw std::invalid_argument(WithParam("Invalid from address", params[0]));
  ask.to_script = AddressToScript(params[1]);
  if (ask.to_script.empty()) throw std::invalid_argument(WithParam("Invalid to address", params[1]));
  return ask;
}

// Formats base units as coins with printf's default six decimals, through a double, for the funds
// messages only.
std::string Coins6(uint64_t units) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(units) / static_cast<double>(MURN_UNITS));
  return buf;
}

// The unsigned payment plus the figures PreparedTxJSON reports: the sum of the chosen inputs and
// the change returned to the payer.
struct Payment {
  Transaction tx;  // unsigned
  uint64_t total_input = 0;
  uint64_t change = 0;
};

// The payer's spendable coins walked largest first until they cover the
// amount and the fee; the unsigned payment built from them.
Payment BuildPayment(const RpcServer& rpc, const std::string& from, const PaymentAsk& ask) {
  // ChainOf is called before the pool check, so a missing chain is reported ahead of a missing
  // pool.
  const Blockchain& chain = ChainOf(&rpc);
  if (!rpc.mempool_) throw std::runtime_error("Mempool not ready");
  // Without a staking ledger nothing is held back.
  const uint64_t staked = rpc.staking_ ? rpc.staking_->GetStake(from) : 0;
  std::vector<UTXO> coins = chain.GetUTXOsForScript(ask.from_script);
  // The result runs parallel to coins: pooled[i] tells whether coins[i] is spent by a pooled
  // transaction.
  const std::vector<bool> pooled = rpc.mempool_->SpentAmong(coins);

  uint64_t balance = 0, pending = 0, spendable_sum = 0;
  std::vector<UTXO> spendable;
  spendable.reserve(coins.size());
  for (size_t i = 0; i < coins.size(); ++i) {
    UTXO& coin = coins[i];
    balance += coin.value;
    if (pooled[i]) {
      pending += coin.value;
      continue;
    }
    spendable_sum += coin.value;
    spendable.push_back(std::move(coin));
  }
  // The stake stays in the address's unpooled outputs, so their sum should always reach it. A
  // shortfall is refused before the subtraction below can wrap.
  if (spendable_sum < staked) throw std::runtime_error("Balance inconsistency detected.");
  const uint64_t budget = spendable_sum - staked;
  const uint64_t needed = ask.amount + ask.fee;  // both within the supply
  // The figures in the message are the full balance, the stake and the budget, so the user can see
  // how much is locked and how much is pending.
  if (budget < needed) {
    std::string text = "Insufficient spendable funds. Balance: " + Coins6(balance) + " MURN, Staked (locked): " +
                       Coins6(staked) + " MURN, Spendable: " + Coins6(budget) + " MURN, need " + Coins6(needed) +
                       " MURN.";
    // The pending note appears only when some outputs are held by pooled spends.
    if (pending)
      text += " (" + Coins6(pending) + " MURN is pending confirmation \u2014 wait for your previous transaction to confirm)";
    throw std::runtime_error(text);
  }

  CoinSelection selection;
  // left counts down the budget. Because budget is at least needed, the walk reaches needed before
  // left runs out, and a coin of zero value ends the walk early.
  uint64_t left = budget;
  for (UTXO& coin : spendable) {
    if (std::min(left, coin.value) == 0) break;
    selection.total += coin.value;
    left = left > coin.value ? left - coin.value : 0;
    selection.selected.push_back(std::move(coin));
    if (selection.total >= needed) break;
  }
  // Too many inputs are refused even when the coins would have covered the payment.
  if (selection.selected.size() > MAX_ENDORSEMENT_INPUTS) throw std::invalid_argument(OPERATION_TOO_MANY_INPUTS);
  if (selection.total < needed) {
    std::string text = "Insufficient funds. Have " + Coins6(selection.total) + " MURN spendable, need " +
                       Coins6(needed) + " MURN";
    if (pending) text += " (" + Coins6(pending) + " MURN is pending confirmation)";
    throw std::runtime_error(text);
  }

  Payment p;
  p.total_input = selection.total;
  // Example: coins of 300,000 and 200,000 units, with an amount of 350,000 and a fee of 100,000,
  // give a needed total of 450,000. The first coin alone falls short, both give 500,000, and the
  // change is 50,000.
  p.change = selection.total - needed;
  p.tx.version = 1;
  p.tx.locktime = 0;
  // Each input starts with an empty script and a sequence of 0xFFFFFFFF. SignEveryInput, or an
  // outside signer, fills the scripts in later.
  for (const UTXO& coin : selection.selected) p.tx.inputs.push_back(TxInput{coin.txid, coin.vout, {}, 0xFFFFFFFF});
  p.tx.outputs.push_back(TxOutput{ask.amount, ask.to_script});
  // Exact change adds no second output.
  if (p.change) p.tx.outputs.push_back(TxOutput{p.change, ask.from_script});
  return p;
}

// The texts of a refusal, as the payment methods word them.
const char* RefusalReason(Mempool::AddResult r) {
  // Every result not listed here, Accepted included, reads as invalid.
  switch (r) {
    case Mempool::Duplicate: return "duplicate";
    case Mempool::FeeTooLow: return "fee too low";
    case Mempool::Full: return "mempool full";
    case Mempool::DoubleSpend: return "double spend";
    default: return "invalid";
  }
}

// The id as a quoted JSON string of hex.
std::string TxIdText(const Transaction& tx) { return JsonBuilder::String(HashToHex(tx.GetTxID())); }

}  // namespace

// The chain, pool and staking state are read once per call; none of the three methods holds them
// between calls.
void RpcServer::RegisterTxBuildMethods() {
  Register("createtransaction", [this](const Params& params) {
    if (params.size() < 4) throw std::invalid_argument("Usage: createtransaction <from> <to> <amount> <privkey_hex> [fee]");
    // The parameters are read and checked before the key, so a bad amount or address is reported
    // before a bad private key.
    const PaymentAsk ask = ReadPaymentAsk(params, 4);
    const PayingKey key = CheckPayingKey(params[0], params[3], "Private key must be 64 hex characters",
                                         "Private key does not match the 'from' address");
    Payment p = BuildPayment(*this, params[0], ask);
    // Signing must follow BuildPayment because it signs the final inputs and outputs. Each input
    // is signed against the payer's script.
    SignEveryInput(p.tx, key.privkey, key.pubkey, ask.from_script);
    const Blockchain& chain = ChainOf(this);
    // Unlike sendrawtransaction, this passes the requested fee to the pool.
    const Mempool::AddResult r =
        mempool_->Add(p.tx, ask.fee, static_cast<uint32_t>(chain.TipHeight()), chain);
    if (r != Mempool::Accepted) throw std::runtime_error(std::string("Transaction rejected: ") + RefusalReason(r));
    // The payment is relayed only after the pool accepts it, and only when a relay hook is set.
    if (relay_tx_) relay_tx_(p.tx);
    return JsonBuilder::Object({{"txid", TxIdText(p.tx)},
                                {"from", JsonBuilder::String(params[0])},
                                {"to", JsonBuilder::String(params[1])},
                                {"amount", CoinsText(ask.amount)},
                                {"fee", CoinsText(ask.fee)},
                                {"status", JsonBuilder::String("accepted")}});
  });

  Register("preparerawtransaction", [this](const Params& params) {
    if (params.size() < 3) throw std::invalid_argument("Usage: preparerawtransaction <from> <to> <amount> [fee]");
    const PaymentAsk ask = ReadPaymentAsk(params, 3);
    // Nothing is signed or pooled, so the same coins can be chosen again on the next call until a
    // signed payment enters the pool.
    const Payment p = BuildPayment(*this, params[0], ask);
    return JsonBuilder::Object(PreparedTxJSON(p.tx, p.total_input, ask.amount, ask.fee, p.change, ask.from_script));
  });

  Register("sendrawtransaction", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing raw tx hex");
    const std::optional<Bytes> raw = TryParseHex(params[0]);
    if (!raw) throw std::invalid_argument("Invalid hex");
    Transaction tx;
    // A zero return from Deserialize counts as failure.
    if (Transaction::Deserialize(*raw, 0, tx) == 0) throw std::invalid_argument("Failed to deserialize transaction");
    if (!tx.IsValid()) throw std::invalid_argument("Transaction failed basic validation");
    const Blockchain& chain = ChainOf(this);
    if (!mempool_) throw std::runtime_error("Mempool not ready");
    // The pool computes the fee from the spent outputs; no figure is declared.
    const Mempool::Admission a = mempool_->Admit(tx, static_cast<uint32_t>(chain.TipHeight()), chain);
    // A fee over the ceiling is reported before the admission result itself.
    if (a.fee_too_high) throw std::invalid_argument(FeeTooHighText());
    if (a.result != Mempool::Accepted) throw std::invalid_argument(std::string("Rejected: ") + RefusalReason(a.result));
    if (relay_tx_) relay_tx_(tx);
    // The answer is the bare quoted id, not an object.
    return TxIdText(tx);
  });
}

}  // namespace murn
