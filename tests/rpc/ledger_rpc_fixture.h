// An RPC service wired to real ledgers over a kit chain, as the node wires
// it: staking, validators, tiers, vault, governance and promotions. Helpers
// register validators and endorsers straight into the registry, put coins
// on the vault's script, sign the governance texts with kit keys, and call
// handlers with exact parameter strings.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "ledgers/validator_registry.h"
#include "ledgers/vault_ledger.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"

namespace murn::testkit {

// (code, message) of a failed call; code 0 and the result for a success.
struct Outcome {
  int code = 0;
  std::string text;
  bool operator==(const Outcome&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) { return os << o.code << " " << o.text; }

// The handler called directly with exact parameter bytes, its exception
// mapped as the dispatcher maps it.
inline Outcome Invoke(RpcServer& rpc, const std::string& method, const std::vector<std::string>& params) {
  try {
    return {0, rpc.methods_.at(method)(params)};
  } catch (const std::invalid_argument& e) {
    return {-32602, e.what()};
  } catch (const std::exception& e) {
    return {-32603, e.what()};
  }
}

// A request text with the parameters written as they are given.
inline std::string Request(const std::string& method, const std::string& params_json) {
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params_json + "]}";
}

inline std::string HexOf(const Bytes& b) { return BytesToHex(b); }

struct Signer {
  RealKeyPair key;
  std::string address() const { return key.address; }
  std::string pubkey_hex() const { return BytesToHex(key.pubkey.data(), key.pubkey.size()); }
  // DER signature hex over Hash256d(text).
  std::string Sign(const std::string& text) const {
    const Bytes32 digest = Hash256d(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return HexOf(murn::Sign(key.privkey, digest));
  }
};

// Kit key n in the main-network form, the form governance compares.
inline Signer KitSigner(uint32_t n) { return Signer{kit::TestKey(n, false)}; }

// One active tier-1 stake of `units` as the address's only record, and
// `units` as the ledger's total.
inline void SetOnlyStake(StakingLedger& staking, const std::string& address, uint64_t units) {
  std::lock_guard lock(staking.mutex_);
  StakeRecord r;
  r.address = address;
  r.amount = units;
  r.unlock_height = 10'080;
  r.active = true;
  r.tier = 1;
  staking.stakes_[address] = {r};
  staking.total_staked_ = units;
}

class LedgerRpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.InsertGenesis();
    gov_.validators_ = &registry_;
    rpc_.staking_ = &staking_;
    rpc_.validators_ = &registry_;
    rpc_.tiers_ = &tiers_;
    rpc_.vault_ = &vault_;
    rpc_.promos_ = &promos_;
    rpc_.governance_ = &gov_;
    rpc_.WireGovernancePromo();
  }

  Outcome Call(const std::string& method, const std::vector<std::string>& params = {}) {
    return Invoke(rpc_, method, params);
  }
  std::string Result(const std::string& method, const std::vector<std::string>& params = {}) {
    Outcome o = Call(method, params);
    EXPECT_EQ(o.code, 0) << method << ": " << o.text;
    return o.text;
  }

  // An active validator record for the key, as a REGISTER leaves it.
  void AddValidator(const Signer& s) {
    std::lock_guard lock(registry_.mutex_);
    registry_.validators_[s.pubkey_hex()] = ValidatorRecord{s.pubkey_hex(), s.address(), 0, true};
  }
  // n distinct endorsers of the tip height (made-up keys unless given).
  void SetEndorsers(uint64_t n, const std::vector<Signer>& named = {}) {
    registry_.ClearEndorsements();
    for (uint64_t i = 0; i < n; ++i) {
      const std::string key = i < named.size() ? named[i].pubkey_hex() : "02" + std::to_string(1'000'000 + i);
      registry_.AddEndorsement(
          EndorsementRecord{key, i < named.size() ? named[i].address() : "", "", chain().TipHeight()});
    }
  }
  // An unspent output of `units` paying the vault's script.
  void AddVaultCoins(uint64_t units) {
    UTXO u;
    u.txid[0] = static_cast<uint8_t>(++made_);
    u.txid[1] = static_cast<uint8_t>(made_ >> 8);
    u.txid[31] = 0x7a;
    u.value = units;
    u.script_pubkey = AddressToScript(VAULT_ADDRESS);
    std::unique_lock lock(chain().mutex_);
    chain().AddUtxo(u);
  }
  void SetStake(const std::string& address, uint64_t units) { SetOnlyStake(staking_, address, units); }

  // What no refused call may change.
  std::string Observable() { return Result("getproposals") + Result("getpromos") + Result("getvault"); }

  Blockchain& chain() { return h_.chain; }

  kit::ChainHarness h_;
  StakingLedger staking_;
  ValidatorRegistry registry_;
  TierEngine tiers_{&h_.chain, &staking_};
  VaultLedger vault_;
  int64_t now_ms_ = 1'760'000'000'000;
  GovernanceEngine gov_{&h_.chain, &staking_, [this] { return now_ms_; }};
  PromoEngine promos_{[this] { return now_ms_; }};
  RpcServer rpc_{&h_.chain, nullptr, nullptr};
  uint32_t made_ = 0;
};

}  // namespace murn::testkit
