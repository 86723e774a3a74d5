// Governance and promotions end to end on a mining regression-test node:
// kit keys A and B are funded, stake, register and endorse through
// kit-signed transactions sent with sendrawtransaction, then a Python
// http.client script (tests/multinode/governance_promo_flow.py) files a
// signed promotion, votes it through, checks the promotion, restarts and
// the memory-only state, phase by phase.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/hex.h"
#include "kit/build_paths.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"
#include "scenario.h"

namespace murn::kit {
namespace {

constexpr uint64_t kCoin = 100'000'000;
constexpr uint64_t kOpFee = 100'000;
constexpr uint32_t kKeyA = 41, kKeyB = 42;

// Units of an 8-decimal coin text ("0.95129375").
uint64_t Units(const std::string& text) {
  const size_t dot = text.find('.');
  const uint64_t whole = std::stoull(text.substr(0, dot));
  std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
  frac.resize(8, '0');
  return whole * kCoin + std::stoull(frac);
}

// Text of a string member "key":"..." at or after `from`.
std::string StringAt(const std::string& json, const std::string& key, size_t from = 0) {
  const std::string tag = "\"" + key + "\":\"";
  const size_t at = json.find(tag, from);
  if (at == std::string::npos) return "";
  const size_t start = at + tag.size();
  return json.substr(start, json.find('"', start) - start);
}

// Walks the node's new blocks through getblockfull, keeping the unspent
// outputs paid to the watched keys and the ids of mined transactions.
class ChainWatch {
 public:
  ChainWatch(NodeProcess& node, std::vector<RealKeyPair> keys) : node_(node), keys_(std::move(keys)) {}

  void Scan() {
    const uint64_t tip = node_.BlockCount().value_or(0);
    for (; next_ <= tip; ++next_) {
      auto hash = node_.Rpc("getblockhash", "[" + std::to_string(next_) + "]");
      if (!hash) return;
      auto full = node_.Rpc("getblockfull", "[" + *hash + "]");
      if (!full) return;
      ReadBlock(*full);
    }
  }

  bool WaitMined(const Transaction& tx, std::chrono::milliseconds limit = 60s) {
    const std::string id = HashToHex(tx.GetTxID());
    return WaitUntil(
        [&] {
          Scan();
          return mined_.count(id) > 0;
        },
        limit);
  }

  // Unspent watched coins of a key, oldest first, until `amount` is
  // reached; marked spent.
  std::vector<SpendInput> Take(const RealKeyPair& key, uint64_t amount) {
    std::vector<SpendInput> picked;
    uint64_t sum = 0;
    for (auto it = coins_.begin(); it != coins_.end() && sum < amount;) {
      if (it->second.key.address != key.address) {
        ++it;
        continue;
      }
      sum += it->second.coin.value;
      picked.push_back(it->second);
      it = coins_.erase(it);
    }
    if (sum < amount) picked.clear();
    return picked;
  }

  uint64_t Balance(const RealKeyPair& key) const {
    uint64_t sum = 0;
    for (const auto& [k, c] : coins_)
      if (c.key.address == key.address) sum += c.coin.value;
    return sum;
  }

 private:
  void ReadBlock(const std::string& full) {
    const std::string marker = "{\"txid\":\"";
    size_t at = full.find(marker);
    while (at != std::string::npos) {
      const std::string id = full.substr(at + marker.size(), 64);
      size_t next = full.find(marker, at + 1);
      // Entries of "vin" carry "txid" too; a transaction's own starts
      // with "coinbase" after its id.
      while (next != std::string::npos && full.compare(next + marker.size() + 64, 12, "\",\"coinbase\"") != 0)
        next = full.find(marker, next + 1);
      const std::string tx = full.substr(at, next == std::string::npos ? std::string::npos : next - at);
      mined_.insert(id);
      ReadOutputs(id, tx);
      at = next;
    }
  }

  void ReadOutputs(const std::string& id, const std::string& tx) {
    size_t at = tx.find("\"vout\":[");
    while ((at = tx.find("{\"n\":", at)) != std::string::npos) {
      const uint32_t n = static_cast<uint32_t>(std::stoul(tx.substr(at + 5)));
      const size_t v = tx.find("\"value\":", at) + 8;
      const uint64_t value = Units(tx.substr(v, tx.find(',', v) - v));
      const std::string address = StringAt(tx, "address", at);
      for (const auto& key : keys_) {
        if (address != key.address) continue;
        UTXO coin{HexToHash(id), n, value, AddressToScript(address), 0};
        coins_.emplace(id + ":" + std::to_string(n), SpendInput{coin, key});
      }
      ++at;
    }
  }

  NodeProcess& node_;
  std::vector<RealKeyPair> keys_;
  uint64_t next_ = 1;
  std::map<std::string, SpendInput> coins_;
  std::set<std::string> mined_;
};

// A transaction from `key` carrying one operation text, change back.
Transaction OperationTx(ChainWatch& watch, const RealKeyPair& key, const std::string& op) {
  auto inputs = watch.Take(key, kOpFee + 1);
  if (inputs.empty()) throw std::runtime_error("no coins for " + key.address);
  uint64_t sum = 0;
  for (const auto& in : inputs) sum += in.coin.value;
  return SignedSpend(inputs, {TxOutput{0, OpReturnScript(op)}, PayTo(key, sum - kOpFee)});
}

class GovernancePromoFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("python3 -c 'import http.client, json' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  }

  NodeOptions Options(bool mine) const {
    NodeOptions o;
    o.mine = mine;
    o.extra_args = {"--staking-supply", "1", "--miner", a_.address};
    return o;
  }

  ::testing::AssertionResult Phase(const std::string& phase) {
    const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/governance_promo_flow.py " +
                            phase + " " + std::to_string(node_.rpc_port()) + " " + node_.data_dir() + " " +
                            KitSignBinary() + " " + node_.data_dir() + "/flow_state.json " + std::to_string(kKeyA) +
                            " " + std::to_string(kKeyB);
    if (std::system(cmd.c_str()) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "phase " << phase << " failed\n" << node_.Tail(30);
  }

  // Through sendrawtransaction, which answers the transaction's id.
  bool Submit(const Transaction& tx) {
    const Bytes raw = tx.Serialize();
    const auto id = node_.Rpc("sendrawtransaction", "[\"" + BytesToHex(raw.data(), raw.size()) + "\"]");
    return id == "\"" + HashToHex(tx.GetTxID()) + "\"";
  }

  RealKeyPair a_ = TestKey(kKeyA, false), b_ = TestKey(kKeyB, false);
  NodeProcess node_{"gov"};
};

TEST_F(GovernancePromoFlow, SignedPromotionPassesRunsAndIsForgottenOnRestart) {
  ASSERT_TRUE(StartNode(node_, {}, Options(true)));
  ASSERT_TRUE(node_.WaitForLine("[Mining started]"));
  ChainWatch watch(node_, {a_, b_});
  ASSERT_TRUE(WaitUntil(
      [&] {
        watch.Scan();
        return watch.Balance(a_) >= 23 * kCoin;
      },
      120s))
      << node_.Tail();

  // A pays B one coin with a 17-coin fee (fees feed the vault ledger; one
  // block pays out at most 17.12328759 coins of them).
  auto inputs = watch.Take(a_, 22 * kCoin);
  uint64_t sum = 0;
  for (const auto& in : inputs) sum += in.coin.value;
  const Transaction pay = SignedSpend(inputs, {PayTo(b_, kCoin), PayTo(a_, sum - 18 * kCoin)});
  ASSERT_TRUE(Submit(pay));
  ASSERT_TRUE(watch.WaitMined(pay)) << node_.Tail();

  // Stakes, then registrations, then endorsements, each round mined before
  // the next is sent.
  const uint64_t stake = 60 * kCoin;
  for (int round = 0; round < 3; ++round) {
    std::vector<Transaction> txs;
    for (const RealKeyPair* key : {&a_, &b_}) {
      std::string op;
      const std::string pub = BytesToHex(key->pubkey.data(), key->pubkey.size());
      if (round == 0) {
        op = StakingLedger::BuildLockOp(key->address, stake, node_.BlockCount().value_or(0), 1);
      } else if (round == 1) {
        op = std::string(VALIDATOR_OP_PREFIX) + "REGISTER|" + pub;
      } else {
        const uint64_t h = node_.BlockCount().value_or(1) - 1;
        const std::string hash = node_.Rpc("getblockhash", "[" + std::to_string(h) + "]").value_or("\"\"");
        const std::string hash_hex = hash.substr(1, hash.size() - 2);
        const Bytes sig = Sign(key->privkey, ValidatorRegistry::BuildEndorseMessage(h, HexToHash(hash_hex)));
        op = ValidatorRegistry::BuildEndorseOp(h, hash_hex, BytesToHex(sig));
      }
      txs.push_back(OperationTx(watch, *key, op));
      ASSERT_TRUE(Submit(txs.back()));
    }
    for (const auto& tx : txs) ASSERT_TRUE(watch.WaitMined(tx)) << "round " << round << "\n" << node_.Tail();
  }
  watch.Scan();

  ASSERT_TRUE(Phase("governance"));

  // Memory-only state is gone after each restart; the chain's figures stay.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(node_.Stop());
    ASSERT_TRUE(StartNode(node_, {}, Options(false)));
    ASSERT_TRUE(Phase("restarted"));
  }

  ASSERT_TRUE(node_.Stop());
  const size_t from = node_.LineCount();
  ASSERT_TRUE(StartNode(node_, {}, Options(true)));
  ASSERT_TRUE(node_.WaitForLine("[Mining started]", 60s, from));
  watch.Scan();
  auto more = watch.Take(a_, 21 * kCoin);
  ASSERT_FALSE(more.empty());
  sum = 0;
  for (const auto& in : more) sum += in.coin.value;
  const Transaction second = SignedSpend(more, {PayTo(a_, sum - 17 * kCoin)});
  ASSERT_TRUE(Submit(second));
  ASSERT_TRUE(watch.WaitMined(second)) << node_.Tail();
  ASSERT_TRUE(Phase("final"));
}

}  // namespace
}  // namespace murn::kit
