// Validator registration and deregistration: signed with the paying key
// and announced, or prepared for a signer outside the node. The registry
// applies the operation only when a block carries it.
#include <stdexcept>
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"
#include "rpc/json_builder.h"
#include "rpc/operation_admission.h"
#include "rpc/rpc_operation_tx.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

constexpr char kLengthText[] = "Invalid privkey hex";
constexpr char kMismatchText[] = "Private key does not match the supplied address";
constexpr char kRefusalText[] = "Mempool rejected validator registration tx: ";

struct Kind {
  const char* verb;  // the operation's word
  const char* status;
  const char* funds_text;
  const char* pending_text;
};
constexpr Kind kRegister{"REGISTER", "registered", "Insufficient funds for registration fee",
                         "A validator registration is already pending. Wait for it to be mined."};
constexpr Kind kDeregister{"DEREGISTER", "deregistered", "Insufficient funds for deregistration fee",
                           "A validator deregistration is already pending. Wait for it to be mined."};

std::string OperationText(const Kind& kind, const std::string& key_text) {
  return std::string(VALIDATOR_OP_PREFIX) + kind.verb + "|" + key_text;
}

// The refusal answer when the key's state rules the operation out: a
// registration of an active key, a deregistration of any other. Empty
// when the operation may go ahead (always, without a registry).
std::string StateRefusal(const RpcServer& rpc, const Kind& kind, const std::string& key_text) {
  if (!rpc.validators_) return "";
  const bool active = rpc.validators_->IsActiveKeyText(key_text);
  if (&kind == &kRegister && active)
    return JsonBuilder::Object({{"status", "\"already_registered\""}, {"pubkey", JsonBuilder::String(key_text)}});
  if (&kind == &kDeregister && !active) return R"({"status":"not_registered"})";
  return "";
}

// A registration needs the paying address to hold the registry's minimum
// stake; not tested without both ledgers.
void CheckRegistrationStake(const RpcServer& rpc, const std::string& address) {
  if (!rpc.validators_ || !rpc.staking_) return;
  const uint64_t min = rpc.validators_->min_validator_stake_ != 0 ? rpc.validators_->min_validator_stake_
                                                                  : DEFAULT_MIN_VALIDATOR_STAKE;
  const uint64_t stake = rpc.staking_->GetStake(address);
  if (stake < min) {
    throw std::runtime_error("Must stake at least " + std::to_string(min / MURN_UNITS) +
                             " MURN before registering (you have " + std::to_string(stake / MURN_UNITS) +
                             " staked)");
  }
}

std::string SignedOperation(const RpcServer& rpc, const Kind& kind, const RpcServer::Params& params) {
  const PayingKey key = CheckPayingKey(params[0], params[1], kLengthText, kMismatchText);
  const std::string key_text = BytesToHex(key.pubkey.data(), key.pubkey.size());
  if (std::string refusal = StateRefusal(rpc, kind, key_text); !refusal.empty()) return refusal;
  if (&kind == &kRegister) CheckRegistrationStake(rpc, params[0]);
  OperationTx op =
      BuildOperationTx(ChainOf(&rpc), PoolOf(&rpc), params[0], OperationText(kind, key_text), kind.funds_text);
  const std::string txid = AdmitAndRelay(rpc, op, key, kRefusalText, true);
  return JsonBuilder::Object({{"status", JsonBuilder::String(kind.status)},
                              {"pubkey", JsonBuilder::String(key_text)},
                              {"txid", JsonBuilder::String(txid)}});
}

// The public key of the prepared forms: 66 hex digits, lowercased, whose
// main-network address is the paying address.
std::string CheckedKeyText(const std::string& address, const std::string& pubkey_text) {
  Bytes33 pubkey{};
  if (!ParseHexInto(pubkey_text, pubkey.data(), pubkey.size()))
    throw std::invalid_argument("Public key must be 66 hex characters (33 bytes compressed)");
  if (PubKeyToAddress(pubkey, false) != address)
    throw std::invalid_argument("Public key does not match the supplied address");
  return BytesToHex(pubkey.data(), pubkey.size());
}

std::string PreparedOperation(const RpcServer& rpc, const Kind& kind, const RpcServer::Params& params) {
  const std::string key_text = CheckedKeyText(params[0], params[1]);
  const std::string op_text = OperationText(kind, key_text);
  // Per key: another key's pooled operation does not hold this one up.
  if (PoolOf(&rpc).HasPendingOpReturn(op_text)) throw std::runtime_error(kind.pending_text);
  if (std::string refusal = StateRefusal(rpc, kind, key_text); !refusal.empty()) return refusal;
  if (&kind == &kRegister) CheckRegistrationStake(rpc, params[0]);
  const OperationTx op = BuildOperationTx(ChainOf(&rpc), PoolOf(&rpc), params[0], op_text, kind.funds_text);
  return JsonBuilder::Object(
      PreparedTxJSON(op.tx, op.selection.total, 0, OPERATION_FEE, op.selection.change, op.script));
}

}  // namespace

void RpcServer::RegisterValidatorRegistrationMethods() {
  Register("registervalidator", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: registervalidator <address> <privkey_hex>");
    return SignedOperation(*this, kRegister, params);
  });
  Register("deregistervalidator", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: deregistervalidator <address> <privkey_hex>");
    return SignedOperation(*this, kDeregister, params);
  });
  Register("prepareregistervalidator", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: prepareregistervalidator <address> <pubkey_hex>");
    return PreparedOperation(*this, kRegister, params);
  });
  Register("preparederegistervalidator", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: preparederegistervalidator <address> <pubkey_hex>");
    return PreparedOperation(*this, kDeregister, params);
  });
}

}  // namespace murn
