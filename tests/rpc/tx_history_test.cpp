// The statement classifier on its own: transactions with known spent
// outputs, the worked example and the edge cases of types, labels and fees.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/constants.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "token_rpc_fixture.h"
#include "rpc/tx_history.h"

namespace murn {
namespace {

// Amounts are integer units with 100'000'000 to the coin, so 399'900'000 units prints as
// 3.99900000 in the expected entries.
constexpr uint64_t kCoin = 100'000'000;

// The spent outputs within reach, by outpoint.
class Reach {
 public:
  // Each call makes a fresh txid from a running count, so every coin added here sits alone at vout
  // 0 of its own transaction and the lookup can find it.
  UTXO Add(const RealKeyPair& owner, uint64_t value) {
    UTXO coin{Bytes32{static_cast<uint8_t>(++n_)}, 0, value, owner.GetP2PKHScript(), 1};
    coins_[{coin.txid, 0}] = coin;
    return coin;
  }
  // An outpoint whose transaction is out of reach.
  static UTXO Far(const RealKeyPair& owner, uint64_t value) {
    // Add only sets the first byte of a txid, so this txid, with a nonzero second byte, never
    // matches an added coin and the lookup reports its transaction as not found.
    return UTXO{Bytes32{0xff, 0xee}, 0, value, owner.GetP2PKHScript(), 1};
  }
  // The closure captures this, so the Reach must outlive every lookup made from it. tx_found is
  // set for any known output of the txid, while output_found, value and script are set only when
  // the vout matches too. A known transaction asked for a missing vout therefore answers tx_found
  // true and output_found false.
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

// A zero-value OP_RETURN output carrying the text, which the classifier reads as the transaction's
// memo.
TxOutput Memo(const std::string& text) { return TxOutput{0, kit::OpReturnScript(text)}; }

// The single input with prev_index 0xFFFFFFFF marks the transaction as a coinbase; the other tests
// show the same marker as vout 4294967295.
Transaction Coinbase(std::vector<TxOutput> outputs) {
  Transaction tx;
  TxInput in;
  in.prev_index = 0xFFFFFFFF;
  in.script_sig = {0x01, 0x02};
  tx.inputs.push_back(in);
  tx.outputs = std::move(outputs);
  return tx;
}

// The fixed txid "t" and height 7 let Entry build the exact expected text; a transaction the key
// takes no part in becomes "not listed".
std::string Shown(const std::optional<HistoryEntry>& e) {
  return e ? HistoryEntryJSON("t", 7, *e) : "not listed";
}

class TxHistoryClassifier : public ::testing::Test {
 protected:
  // Classifies from the side of the key's P2PKH script, with spent outputs looked up in reach_ and
  // payouts recognised by the three payer addresses.
  std::string Classify(const Transaction& tx, const RealKeyPair& of) {
    return Shown(ClassifyHistoryTx(tx, of.GetP2PKHScript(), reach_.Lookup(), payers_));
  }
  static std::string Entry(const std::string& net, const std::string& fee, const std::string& type,
                           const std::string& label = "") {
    // The label key is written only for a nonempty label, after the type, which matches the order
    // HistoryEntryJSON is expected to emit.
    return R"({"txid":"t","block_height":7,"net_murn":)" + net + R"(,"fee_murn":)" + fee + R"(,"type":")" + type +
           "\"" + (label.empty() ? "" : R"(,"label":")" + label + "\"") + "}";
  }

  const RealKeyPair a_ = kit::TestKey(60, false);
  const RealKeyPair b_ = kit::TestKey(61, false);
  // Stand-ins for the vault and the two pools, whose keys nobody holds.
  const RealKeyPair vault_ = kit::TestKey(62, false);
  const RealKeyPair pool_ = kit::TestKey(63, false);
  const RealKeyPair endorsers_ = kit::TestKey(64, false);
  // The order fixes the roles checked below: vault_ pays vault and staking distributions, pool_
  // pays co-mining payouts, endorsers_ pays validator rewards.
  const HistoryPayers payers_{vault_.address, pool_.address, endorsers_.address};
  Reach reach_;
};

// A spends a 5-coin output, paying B 1 coin and taking 3.999 back, so the fee is 5 - 1 - 3.999 =
// 0.001. A's net is 3.999 - 5 + 0.001 = -1, which leaves the fee out of the net. B sees only the
// payment, and a third key that neither pays nor is paid is not listed.
TEST_F(TxHistoryClassifier, WorkedExample) {
  const UTXO five = reach_.Add(a_, 5 * kCoin);
  const Transaction pay = kit::SignedSpend({{five, a_}}, {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  EXPECT_EQ(Classify(pay, a_), Entry("-1.00000000", "0.00100000", "sent"));
  EXPECT_EQ(Classify(pay, b_), Entry("1.00000000", "0.00000000", "received"));
  EXPECT_EQ(Classify(pay, kit::TestKey(65, false)), "not listed");

  // The spent output lies before the look-back range: A signed, so sent.
  const Transaction far = kit::SignedSpend({{Reach::Far(a_, 5 * kCoin), a_}},
                                           {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  // With the spent value unknown the fee cannot be computed and shows as zero, yet the entry is
  // still sent, with a net of -0.001.
  EXPECT_EQ(Classify(far, a_), Entry("-0.00100000", "0.00000000", "sent"));
  // Signed by someone else, a far input leaves a payment received.
  const Transaction from_b = kit::SignedSpend({{Reach::Far(b_, 5 * kCoin), b_}}, {kit::PayTo(a_, kCoin)});
  // The far input is signed by B, so for A this is a plain receipt of 1 coin with no fee.
  EXPECT_EQ(Classify(from_b, a_), Entry("1.00000000", "0.00000000", "received"));
}

TEST_F(TxHistoryClassifier, TypesLabelsAndFees) {
  const std::string lock = "MURN_STAKE|LOCK|" + a_.address + "|100|200|T1";
  struct Case {
    const char* name;
    Transaction tx;
    std::string expected;
  };
  // Builds a transaction whose inputs are fresh coins within reach, each signed by its owner. With
  // far_second set, the second input is out of reach, so the fee cannot be computed from known
  // values.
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
  // The coinbase pays the largest uint64 value; the expected entry shows the net capped at
  // 21000000.00000000.
  Transaction huge = Coinbase({TxOutput{std::numeric_limits<uint64_t>::max(), a_.GetP2PKHScript()}});
  // The cases fix several rules. For a coinbase only the key's own output counts (1.71232876), not
  // the vault's 10 units. The payer is taken from the first input alone: B before the pool gives
  // "received". A payer address outranks a memo, so staking text from the pool is still a
  // co-mining payout. Receivers always see a zero fee, even when the pool payout burns 1 coin into
  // fees. A stake lock shows 0.001 when its fee is zero or unknown, and 0.002 when computed as 1 -
  // 0.998. An endorsement reports net -0.001 and fee 0.001 even when it pays A 5 units from B.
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
  // Each failure names its case, since all cases share one assertion.
  for (const Case& c : cases) EXPECT_EQ(Classify(c.tx, a_), c.expected) << c.name;
}

}  // namespace
}  // namespace murn

namespace murn::rpctest {
namespace {

// The cases show the rules. With no range the window is the last 5000 blocks up to the tip. A
// start further down is raised to tip - 5000, and an end past the tip is lowered to it. A start
// above the end drops to the end ("100","50" gives 50..50). Surrounding spaces are accepted.
// reach_lo sits 500 below the start, floored at zero (700 gives 200, 50 gives 0).
TEST(HistoryWindowTest, HeightsAreDigitsAndTheWindowIsClamped) {
  struct Case {
    uint64_t tip;
    std::optional<std::string> first, last;
    uint64_t start, end, reach_lo;
  };
  const std::string digits21 = "123456789012345678901";
  const Case cases[] = {
      {10'000, std::nullopt, std::nullopt, 5'000, 10'000, 4'500},
      {10'000, "0", "10000", 5'000, 10'000, 4'500},
      {10'000, "0", "99999", 5'000, 10'000, 4'500},
      {10'000, "100", "50", 50, 50, 0},
      {100, " 7", "9 ", 7, 9, 0},
      {2'000, "700", std::nullopt, 700, 2'000, 200},
      {0, std::nullopt, std::nullopt, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const HistoryWindow w =
        ComputeHistoryWindow(c.tip, c.first ? &*c.first : nullptr, c.last ? &*c.last : nullptr);
    EXPECT_EQ(w.start, c.start) << c.tip << " " << c.first.value_or("-") << " " << c.last.value_or("-");
    EXPECT_EQ(w.end, c.end) << c.tip << " " << c.first.value_or("-") << " " << c.last.value_or("-");
    EXPECT_EQ(w.reach_lo, c.reach_lo) << c.tip << " " << c.first.value_or("-") << " " << c.last.value_or("-");
  }
  // Text that is not a height in either slot is refused, never read in part
  // or replaced by a default.
  for (const std::string& bad : {std::string("abc"), digits21, std::string("x"), std::string(" +7"),
                                 std::string("9 blocks"), std::string("-1")}) {
    // Each bad text is tried first as the start, then as the end behind a valid start, so both
    // slots refuse it. The 21-digit text exceeds uint64, and a sign, a trailing word or letters
    // all fail.
    EXPECT_THROW(ComputeHistoryWindow(100, &bad, nullptr), std::invalid_argument) << bad;
    const std::string ten = "10";
    EXPECT_THROW(ComputeHistoryWindow(100, &ten, &bad), std::invalid_argument) << bad;
  }
}

// Unlike the classifier's Entry, this takes the real txid and height and writes no label.
std::string Entry(const std::string& txid, uint64_t height, const std::string& net, const std::string& fee,
                  const std::string& type) {
  return R"({"txid":")" + txid + R"(","block_height":)" + std::to_string(height) + R"(,"net_murn":)" + net +
         R"(,"fee_murn":)" + fee + R"(,"type":")" + type + "\"}";
}

class TxHistoryMethodTest : public TokenRpcFixture {
 protected:
  const RealKeyPair a_ = kit::TestKey(70, false);
  const RealKeyPair b_ = kit::TestKey(71, false);
};

TEST_F(TxHistoryMethodTest, WorkedExampleOnAChain) {
  // A missing address is an error, but text that is not an address gives an empty list rather than
  // a refusal.
  EXPECT_EQ(Call("gettxhistory"), Err(-32602, "Missing address"));
  EXPECT_EQ(Call("gettxhistory", R"("not an address")"), Ok("[]"));
  EXPECT_EQ(Call("gettxhistory", Q(a_.address)), Ok("[]"));

  // Fund ends by mining the funding block, so the tip is that block; its transaction 1 follows the
  // coinbase and pays A 5 coins at output 0.
  Fund(a_, {5 * kCoin});
  const Block funded = chain().Tip();
  const Transaction& funding = funded.transactions.at(1);
  const Transaction pay = kit::SignedSpend({{kit::CoinOf(funding, 0, funded.height), a_}},
                                           {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  const Block paid = h().Mine({pay});
  const std::string pay_id = HashToHex(pay.GetTxID());
  // Entries come newest first: the payment above the funding that it spends, with the numbers of
  // the classifier's worked example.
  EXPECT_EQ(Call("gettxhistory", Q(a_.address)),
            Ok("[" + Entry(pay_id, paid.height, "-1.00000000", "0.00100000", "sent") + "," +
               Entry(HashToHex(funding.GetTxID()), funded.height, "5.00000000", "0.00000000", "received") + "]"));
  EXPECT_EQ(Call("gettxhistory", Q(b_.address)),
            Ok("[" + Entry(pay_id, paid.height, "1.00000000", "0.00000000", "received") + "]"));
  // The window ends at parameter 2: the payment is left out.
  EXPECT_EQ(Call("gettxhistory", Q(b_.address) + R"(,"0",")" + std::to_string(funded.height) + "\""), Ok("[]"));
}

TEST_F(TxHistoryMethodTest, SpentOutputBeforeTheLookBackRange) {
  Fund(a_, {5 * kCoin});
  const Block funded = chain().Tip();
  // One block more than the look-back depth puts the funding block out of reach of a window that
  // starts at the payment.
  h().MineBlocks(HISTORY_LOOK_BACK_BLOCKS + 1);
  const Transaction pay = kit::SignedSpend({{kit::CoinOf(funded.transactions.at(1), 0, funded.height), a_}},
                                           {kit::PayTo(b_, kCoin), kit::PayTo(a_, 399'900'000)});
  const Block paid = h().Mine({pay});
  ASSERT_GT(paid.height - HISTORY_LOOK_BACK_BLOCKS, funded.height);
  // Listed from the payment's block; the funding block is one below the
  // range of spent outputs within reach.
  const std::string from = "\"" + std::to_string(funded.height + HISTORY_LOOK_BACK_BLOCKS + 1) + "\"";
  EXPECT_EQ(Call("gettxhistory", Q(a_.address) + "," + from),
            Ok("[" + Entry(HashToHex(pay.GetTxID()), paid.height, "-0.00100000", "0.00000000", "sent") + "]"));
  // One block lower, the spent output is within reach again.
  const std::string lower = "\"" + std::to_string(funded.height + HISTORY_LOOK_BACK_BLOCKS) + "\"";
  EXPECT_EQ(Call("gettxhistory", Q(a_.address) + "," + lower),
            Ok("[" + Entry(HashToHex(pay.GetTxID()), paid.height, "-1.00000000", "0.00100000", "sent") + "]"));
}

TEST_F(TxHistoryMethodTest, WindowIsListedFromTheTopDown) {
  h().MineBlocks(6);
  const std::string miner = h().miner.address;
  // Collects each listed block_height in answer order. 15 is the length of the "block_height": key
  // with its quotes and colon.
  auto heights = [&](const std::string& params) {
    const std::string answer = Call("gettxhistory", params);
    std::vector<uint64_t> out;
    for (size_t at = answer.find("\"block_height\":"); at != std::string::npos;
         at = answer.find("\"block_height\":", at + 1))
      out.push_back(std::stoull(answer.substr(at + 15)));
    return out;
  };
  const std::string m = Q(ScriptToAddress(h().miner.GetP2PKHScript(), false));
  // Every one of the six blocks pays the miner a coinbase, so each height in the window appears
  // once, highest first.
  EXPECT_EQ(heights(m + R"(,"3","5")"), (std::vector<uint64_t>{5, 4, 3}));
  // A start above the end falls to the end, so only block 3 is listed.
  EXPECT_EQ(heights(m + R"(,"5","3")"), (std::vector<uint64_t>{3}));
  // The end 99 is lowered to the tip at 6.
  EXPECT_EQ(heights(m + R"(,"4","99")"), (std::vector<uint64_t>{6, 5, 4}));
  EXPECT_EQ(Call("gettxhistory", m + R"(,"x","2")"), Err(-32602, "Invalid height"));
  EXPECT_EQ(Call("gettxhistory", m + R"(,"4","123456789012345678901")"), Err(-32602, "Invalid height"));
  // Numbers are read like texts; the test-network form names the same script.
  EXPECT_EQ(heights(m + ",5,6"), (std::vector<uint64_t>{6, 5}));
  EXPECT_EQ(heights(Q(miner) + R"(,"6")"), (std::vector<uint64_t>{6}));
  // At the top block the miner's entry is its coinbase.
  EXPECT_NE(Call("gettxhistory", m + R"(,"6")").find(R"("type":"coinbase")"), std::string::npos);
}

}  // namespace
}  // namespace murn::rpctest
