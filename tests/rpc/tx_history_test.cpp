// The statement classifier on its own: transactions with known spent
// outputs, the worked example and the edge cases of types, labels and fees.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "rpc/tx_history.h"

namespace murn {
namespace {

constexpr uint64_t kCoin = 100'000'000;

// The spent outputs within reach, by outpoint.
class Reach {
 public:
  UTXO Add(const RealKeyPair& owner, uint64_t value) {
    UTXO coin{Bytes32{static_cast<uint8_t>(++n_)}, 0, value, owner.GetP2PKHScript(), 1};
    coins_[{coin.txid, 0}] = coin;
    return coin;
  }
  // An outpoint whose transaction is out of reach.
  static UTXO Far(const RealKeyPair& owner, uint64_t value) {
    return UTXO{Bytes32{0xff, 0xee}, 0, value, owner.GetP2PKHScript(), 1};
  }
  SpentOutputLookup Lookup() const {
    return [this](const Bytes32& txid, uint32_t vout) {
      SpentOutputInfo info;
      for (const auto& [key, coin] : coins_) {
        if (key.first != txid) continue;
        info.tx_found = true;
        if (key.second != vout) continue;
        info.output_found = true;
        info.value = coin.value;
        info.script = coin.script_pubkey;
      }
      return info;
    };
  }

 private:
  int n_ = 0;
  std::map<std::pair<Bytes32, uint32_t>, UTXO> coins_;
};

TxOutput Memo(const std::string& text) { return TxOutput{0, kit::OpReturnScript(text)}; }

Transaction Coinbase(std::vector<TxOutput> outputs) {
  Transaction tx;
  TxInput in;
  in.prev_index = 0xFFFFFFFF;
  in.script_sig = {0x01, 0x02};
  tx.inputs.push_back(in);
  tx.outputs = std::move(outputs);
  return tx;
}

std::string Shown(const std::optional<HistoryEntry>& e) {
  return e ? HistoryEntryJSON("t", 7, *e) : "not listed";
}

class TxHistoryClassifier : public ::testing::Test {
 protected:
  std::string Classify(const Transaction& tx, const RealKeyPair& of) {
    return Shown(ClassifyHistoryTx(tx, of.GetP2PKHScript(), reach_.Lookup(), payers_));
  }
  static std::string Entry(const std::string& net, const std::string& fee, const std::string& type,
                           const std::string& label = "") {
    return R"({"txid":"t","block_height":7,"net_murn":)" + net + R"(,"fee_murn":)" + fee + R"(,"type":")" + type +
           "\"" + (label.empty() ? "" : R"(,"label":")" + label + "\"") + "}";
  }

  const RealKeyPair a_ = kit::TestKey(60, false);
  const RealKeyPair b_ = kit::TestKey(61, false);
  // Stand-ins for the vault and the two pools, whose keys nobody holds.
  const RealKeyPair vault_ = kit::TestKey(62, false);
  const RealKeyPair pool_ = kit::TestKey(63, false);
  const RealKeyPair endorsers_ = kit::TestKey(64, false);
  const HistoryPayers payers_{vault_.address, pool_.address, endorsers_.address};
  Reach reach_;
};

TEST_F(TxHistoryClassifier, WorkedExample) {
  const UTXO five = reach_.Add(a_, 5 * kCoin);
  const Transaction pay = kit::SignedSpend({{five, a_}}, {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  EXPECT_EQ(Classify(pay, a_), Entry("-1.00000000", "0.00100000", "sent"));
  EXPECT_EQ(Classify(pay, b_), Entry("1.00000000", "0.00000000", "received"));
  EXPECT_EQ(Classify(pay, kit::TestKey(65, false)), "not listed");

  // The spent output lies before the look-back range: A signed, so sent.
  const Transaction far = kit::SignedSpend({{Reach::Far(a_, 5 * kCoin), a_}},
                                           {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  EXPECT_EQ(Classify(far, a_), Entry("-0.00100000", "0.00000000", "sent"));
  // Signed by someone else, a far input leaves a payment received.
  const Transaction from_b = kit::SignedSpend({{Reach::Far(b_, 5 * kCoin), b_}}, {kit::PayTo(a_, kCoin)});
  EXPECT_EQ(Classify(from_b, a_), Entry("1.00000000", "0.00000000", "received"));
}

TEST_F(TxHistoryClassifier, TypesLabelsAndFees) {
  const std::string lock = "MURN_STAKE|LOCK|" + a_.address + "|100|200|T1";
  struct Case {
    const char* name;
    Transaction tx;
    std::string expected;
  };
  auto spend = [&](const std::vector<std::pair<const RealKeyPair*, uint64_t>>& in, std::vector<TxOutput> out,
                   bool far_second = false) {
    std::vector<kit::SpendInput> inputs;
    for (size_t i = 0; i < in.size(); ++i) {
      const UTXO coin = far_second && i == 1 ? Reach::Far(*in[i].first, in[i].second) : reach_.Add(*in[i].first, in[i].second);
      inputs.push_back({coin, *in[i].first});
    }
    return kit::SignedSpend(inputs, std::move(out));
  };
  Transaction no_inputs;
  no_inputs.outputs = {kit::PayTo(a_, kCoin)};
  Transaction huge = Coinbase({TxOutput{std::numeric_limits<uint64_t>::max(), a_.GetP2PKHScript()}});
  const std::vector<Case> cases = {
      {"coinbase share", Coinbase({kit::PayTo(vault_, 10), kit::PayTo(a_, 171'232'876)}),
       Entry("1.71232876", "0.00000000", "coinbase")},
      {"capped value", huge, Entry("21000000.00000000", "0.00000000", "coinbase")},
      {"no inputs", no_inputs, Entry("1.00000000", "0.00000000", "received")},
      {"token carrier", kit::TokenCarrier("MURN_TOKEN|MINT|WBTC|x|y|1.00000000|"), "not listed"},
      {"pool payout", spend({{&pool_, 3 * kCoin}}, {kit::PayTo(a_, 2 * kCoin), kit::PayTo(pool_, kCoin)}),
       Entry("2.00000000", "0.00000000", "comine_payout", "Co-Mining Payout")},
      {"pool payout, other memo", spend({{&pool_, 3 * kCoin}}, {kit::PayTo(a_, 2 * kCoin), Memo("thanks")}),
       Entry("2.00000000", "0.00000000", "comine_payout", "Co-Mining Payout")},
      {"vault payout", spend({{&vault_, 3 * kCoin}}, {kit::PayTo(a_, 2 * kCoin)}),
       Entry("2.00000000", "0.00000000", "vault_distribution", "Vault Distribution")},
      {"endorser pool payout", spend({{&endorsers_, 3 * kCoin}}, {kit::PayTo(a_, 2 * kCoin)}),
       Entry("2.00000000", "0.00000000", "endorsement_payout", "Validator Reward")},
      {"sender is the first input only",
       spend({{&b_, kCoin}, {&pool_, kCoin}}, {kit::PayTo(a_, 2 * kCoin)}),
       Entry("2.00000000", "0.00000000", "received")},
      {"staking reward", spend({{&vault_, 3 * kCoin}}, {kit::PayTo(a_, kCoin), Memo("MURN_DIST|STAKING|1")}),
       Entry("1.00000000", "0.00000000", "staking_distribution", "Staking Reward")},
      {"endorsement reward", spend({{&vault_, 3 * kCoin}}, {kit::PayTo(a_, kCoin), Memo("x MURN_DIST|ENDORSEMENT")}),
       Entry("1.00000000", "0.00000000", "endorsement_reward", "Endorsement Reward")},
      {"staking text not from the vault", spend({{&pool_, 3 * kCoin}}, {kit::PayTo(a_, kCoin), Memo("MURN_DIST|STAKING")}),
       Entry("1.00000000", "0.00000000", "comine_payout", "Co-Mining Payout")},
      {"stake lock, fee unknown", spend({{&a_, kCoin}, {&b_, kCoin}}, {kit::PayTo(a_, kCoin / 2), Memo(lock)}, true),
       Entry("-0.50000000", "0.00100000", "stake_lock", "Stake Lock")},
      {"stake lock, fee computed", spend({{&a_, kCoin}}, {kit::PayTo(a_, 99'800'000), Memo(lock)}),
       Entry("0.00000000", "0.00200000", "stake_lock", "Stake Lock")},
      {"stake lock, zero fee", spend({{&a_, kCoin}}, {kit::PayTo(a_, kCoin), Memo(lock)}),
       Entry("0.00000000", "0.00100000", "stake_lock", "Stake Lock")},
      {"stake unlock in a 0x4d push", spend({{&a_, kCoin}}, {kit::PayTo(a_, 99'900'000),
                                                             TxOutput{0, {0x6a, 0x4d, 17, 0, 'M', 'U', 'R', 'N', '_', 'S', 'T', 'A', 'K', 'E', '|', 'U', 'N', 'L', 'O', 'C', 'K'}}}),
       Entry("0.00000000", "0.00100000", "stake_unlock", "Stake Unlock")},
      {"validator registration", spend({{&a_, kCoin}}, {kit::PayTo(a_, 99'900'000), Memo("MURN_VALIDATOR|REGISTER|k")}),
       Entry("0.00000000", "0.00100000", "validator_register", "Validator Registration")},
      {"endorsement, fee 0.001", spend({{&a_, kCoin}}, {kit::PayTo(a_, 99'900'000), Memo("MURN_VALIDATOR|ENDORSE|5")}),
       Entry("-0.00100000", "0.00100000", "endorsement", "Block Endorsement")},
      {"endorsement paying the address", spend({{&b_, kCoin}}, {kit::PayTo(a_, 5), Memo("MURN_VALIDATOR|ENDORSE|5")}),
       Entry("-0.00100000", "0.00100000", "endorsement", "Block Endorsement")},
      // Only the first OP_RETURN output longer than 2 bytes is read.
      {"first memo decides", spend({{&a_, kCoin}}, {TxOutput{0, {0x6a, 0x00}}, Memo("hello"), Memo(lock),
                                                    kit::PayTo(a_, 99'900'000)}),
       Entry("0.00000000", "0.00100000", "sent")},
      {"memo of an unknown push", spend({{&a_, kCoin}}, {TxOutput{0, {0x6a, 0x4e, 1, 0, 0, 0, 'x'}}, Memo(lock),
                                                         kit::PayTo(a_, 99'900'000)}),
       Entry("0.00000000", "0.00100000", "sent")},
      {"memo running past its script", spend({{&a_, kCoin}}, {TxOutput{0, {0x6a, 0x4c, 9, 'x'}}, Memo(lock),
                                                              kit::PayTo(a_, 99'900'000)}),
       Entry("0.00000000", "0.00100000", "sent")},
  };
  for (const Case& c : cases) EXPECT_EQ(Classify(c.tx, a_), c.expected) << c.name;
}

}  // namespace
}  // namespace murn
