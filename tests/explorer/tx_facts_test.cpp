/*
 * Checks the facts the explorer derives from transactions: the text of an OP_RETURN output under
 * two search modes, the address of the first input's signer, and the category of a received coin.
 * The pure functions run on hand-built transactions. ClassifyUTXOSource runs on a fixture chain,
 * where the creating transaction has to be mined and found.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "explorer/tx_facts.h"
#include "explorer_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn::explorer {
namespace {

// Each output has value 0 and no inputs are added, so only output scanning is exercised.
Transaction WithOutputs(const std::vector<Bytes>& scripts) {
  Transaction tx;
  for (const Bytes& s : scripts) tx.outputs.push_back(TxOutput{0, s});
  return tx;
}

Bytes B(std::initializer_list<int> bytes) {
  Bytes out;
  for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
  return out;
}

Bytes Cat(Bytes a, const std::string& tail) {
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

TEST(OperationText, BothModes) {
  // 300 bytes need PUSHDATA2 (0x4d) with little-endian length bytes 0x2c 0x01, which is 0x012c =
  // 300.
  const std::string t300(300, 'p');
  const Bytes p2pkh = kit::TestKey(1, false).GetP2PKHScript();
  struct Row {
    const char* what;
    std::vector<Bytes> scripts;
    std::string first_op_return;
    std::string first_well_formed;
  };
  // kFirstOpReturn stops at the first OP_RETURN output and yields "" if its push is malformed,
  // while kFirstWellFormed moves on to a later one. A bare two-byte OP_RETURN with no data is
  // skipped by both modes. PUSHDATA2 with a single length byte is malformed.
  const std::vector<Row> rows = {
      {"direct push", {p2pkh, Cat(B({0x6a, 3}), "abc")}, "abc", "abc"},
      {"pushdata1", {Cat(B({0x6a, 0x4c, 3}), "xyz")}, "xyz", "xyz"},
      {"pushdata2", {Cat(B({0x6a, 0x4d, 0x2c, 0x01}), t300)}, t300, t300},
      {"pushdata2 of 3 bytes", {B({0x6a, 0x4d, 1})}, "", ""},
      {"length past the end", {Cat(B({0x6a, 5}), "ab"), Cat(B({0x6a, 1}), "z")}, "", "z"},
      {"zero length", {B({0x6a, 0, 0}), Cat(B({0x6a, 1}), "q")}, "", "q"},
      {"other opcode", {Cat(B({0x6a, 0x51}), "ab"), Cat(B({0x6a, 1}), "q")}, "", "q"},
      {"two-byte OP_RETURN passed over", {B({0x6a, 1}), Cat(B({0x6a, 1}), "k")}, "k", "k"},
      {"only the first OP_RETURN", {Cat(B({0x6a, 2}), "aa"), Cat(B({0x6a, 2}), "bb")}, "aa", "aa"},
      {"none", {p2pkh}, "", ""},
  };
  for (const Row& r : rows) {
    const Transaction tx = WithOutputs(r.scripts);
    EXPECT_EQ(OperationText(tx, OpTextMode::kFirstOpReturn), r.first_op_return) << r.what;
    EXPECT_EQ(OperationText(tx, OpTextMode::kFirstWellFormed), r.first_well_formed) << r.what;
  }
}

TEST(FirstInputSender, SignedInputAndSpoiledForms) {
  const RealKeyPair key = kit::TestKey(5);  // test-network form
  kit::SpendInput in{UTXO{Bytes32{1}, 0, 1000, key.GetP2PKHScript(), 1}, key};
  const Transaction tx = kit::SignedSpend({in}, {kit::PayTo(key, 900)});
  // Always the main-network form of the signing key's address.
  EXPECT_EQ(FirstInputSender(tx), ScriptToAddress(key.GetP2PKHScript(), false));
  EXPECT_EQ(FirstInputSender(Transaction()), "");
  // Each of these spoiled unlocking scripts must yield no sender rather than a wrong one.
  for (auto fault : {kit::ScriptSigFault::TwoBytes, kit::ScriptSigFault::SignatureOnly,
                     kit::ScriptSigFault::KeyMarker20, kit::ScriptSigFault::KeyShortByOne}) {
    Transaction bad = tx;
    kit::SpoilScriptSig(bad, 0, fault, in);
    EXPECT_EQ(FirstInputSender(bad), "") << static_cast<int>(fault);
  }
  Transaction trailing = tx;
  kit::SpoilScriptSig(trailing, 0, kit::ScriptSigFault::TrailingByte, in);
  // An extra byte after the key does not change the sender, so bytes past the parsed pushes are
  // ignored.
  EXPECT_EQ(FirstInputSender(trailing), FirstInputSender(tx));
  // A first byte pointing past the end.
  Transaction huge = tx;
  // The first byte, 0xff, claims a push of 255 bytes when only 39 follow.
  huge.inputs[0].script_sig.assign(40, 0xff);
  EXPECT_EQ(FirstInputSender(huge), "");
}

TEST(ClassifySource, CategoriesBySenderAndText) {
  const RealKeyPair vault = kit::TestKey(41, false), pool = kit::TestKey(42, false),
                         endorse = kit::TestKey(43, false), other = kit::TestKey(44, false);
  // The three roles are given by test keys, so a sender can be made to match the vault, the pool
  // or the endorsement address.
  const BuiltInAddresses roles(vault.address, pool.address, endorse.address);
  // Builds one signed input from k spending an invented coin, pays 1 back to k and adds an
  // OP_RETURN output when text is given.
  auto from = [](const RealKeyPair& k, const std::string& text) {
    kit::SpendInput in{UTXO{Bytes32{7}, 0, 1000, k.GetP2PKHScript(), 1}, k};
    std::vector<TxOutput> outs = {kit::PayTo(k, 1)};
    if (!text.empty()) outs.push_back(TxOutput{0, kit::OpReturnScript(text)});
    return kit::SignedSpend({in}, outs);
  };
  struct Row {
    const RealKeyPair* sender;
    std::string text;
    size_t position;
    std::string want;
  };
  // Position 0 is a mining reward whatever the sender. Elsewhere the sender decides first: the
  // pool and endorsement addresses give their payouts whatever the text. The vault's text picks
  // staking or endorsement reward, or a vault payout without text. The same text from any other
  // sender is only a transfer.
  const std::vector<Row> rows = {
      {&other, "", 0, "mining_reward"},
      {&vault, "MURN_DIST|STAKING|x", 1, "staking_reward"},
      {&vault, "MURN_DIST|ENDORSEMENT|x", 1, "endorsement_reward"},
      {&other, "MURN_DIST|STAKING|x", 1, "transfer_in"},
      {&pool, "MURN_DIST|STAKING|x", 1, "pool_payout"},
      {&endorse, "", 1, "endorsement_payout"},
      {&vault, "", 1, "vault_payout"},
      {&other, "", 2, "transfer_in"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ClassifySource(from(*r.sender, r.text), r.position, roles), r.want) << r.want << " " << r.text;
  }
  // A carrier without a signed input is no mining reward unless it is first.
  EXPECT_EQ(ClassifySource(kit::TokenCarrier("MURN_DIST|STAKING"), 1, roles), "transfer_in");
}

class UtxoSourceTest : public testing::ExplorerFixture {};

TEST_F(UtxoSourceTest, ReadsTheCreatingTransaction) {
  const RealKeyPair vault = kit::TestKey(41, false), payee = kit::TestKey(45, false);
  // The explorer's roles are replaced so that the vault is the test key whose coinbase is spent
  // below.
  explorer_.builtins_ = BuiltInAddresses(vault.address, kit::TestKey(42, false).address, kit::TestKey(43, false).address);
  kit::BlockPlan plan;
  plan.miner_script = vault.GetP2PKHScript();
  const Block funded = h_.Mine(plan);
  const Transaction& cb = funded.transactions[0];
  // The last coinbase output is the miner's share, which here pays the vault key.
  const UTXO coin = kit::CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), funded.height);
  EXPECT_EQ(explorer_.ClassifyUTXOSource(coin), "mining_reward");
  const Transaction dist = kit::SignedSpend(
      {{coin, vault}}, {kit::PayTo(payee, coin.value - 1000), TxOutput{0, kit::OpReturnScript("MURN_DIST|STAKING|1")}});
  const Block b = h_.Mine({dist});
  EXPECT_EQ(explorer_.ClassifyUTXOSource(kit::CoinOf(dist, 0, b.height)), "staking_reward");
  UTXO unknown = kit::CoinOf(dist, 0, b.height);
  // With one bit of the txid flipped, no creating transaction is found.
  unknown.txid[0] ^= 1;
  EXPECT_EQ(explorer_.ClassifyUTXOSource(unknown), "unknown");
  // The right txid at an unmined height 999 is also unknown, so the lookup depends on the coin's
  // height as well.
  unknown = kit::CoinOf(dist, 0, 999);
  EXPECT_EQ(explorer_.ClassifyUTXOSource(unknown), "unknown");
}

}  // namespace
}  // namespace murn::explorer
