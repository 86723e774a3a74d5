// Writes a regression-test data directory holding a known chain, through a
// node's own commit path, and a JSON manifest of what the chain holds, for
// the explorer's end-to-end and browser checks.
//
//   murn-chain-maker <scenario> <data dir> <manifest path>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/token_op.h"
#include "kit/block_maker.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "ledgers/validator_registry.h"
#include "rpc/json_builder.h"

namespace murn::kit {
namespace {

using J = JsonBuilder;

class ChainMaker {
 public:
  // `token_issuer` empty: the built-in issuer.
  explicit ChainMaker(const std::string& dir, const std::string& token_issuer = "") : test_node_(dir) {
    NodeSeams seams;
    if (!token_issuer.empty()) seams.token_issuer = token_issuer;
    node_ = &test_node_.Start(std::move(seams));
  }
  ~ChainMaker() { test_node_.Destroy(); }

  // Mines the next block paying `miner` and carrying `txs`; throws when the
  // chain refuses it.
  const Block& Mine(const RealKeyPair& miner, std::vector<Transaction> txs = {}) {
    BlockPlan plan;
    plan.miner_script = miner.GetP2PKHScript();
    plan.txs = std::move(txs);
    plan.tag = std::to_string(blocks_.size());
    Block block = MakeBlock(node_->Chain(), plan);
    if (!node_->Chain().AcceptBlock(block).accepted) throw std::runtime_error("block refused");
    blocks_.push_back(node_->Chain().GetBlock(node_->Chain().TipHeight()));
    return blocks_.back();
  }
  // The miner's output of a mined block's coinbase (the split's last).
  static SpendInput MinerCoin(const Block& b, const RealKeyPair& key) {
    const Transaction& cb = b.transactions[0];
    return SpendInput{CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), b.height), key};
  }

  std::string BlocksJSON() const {
    std::vector<std::string> items;
    items.push_back(BlockItem(node_->Chain().GetBlock(0)));
    for (const Block& b : blocks_) items.push_back(BlockItem(b));
    return J::Array(items);
  }
  uint64_t Balance(const RealKeyPair& key) const { return node_->Chain().GetBalance(key.GetP2PKHScript()); }
  uint64_t Tip() const { return node_->Chain().TipHeight(); }
  uint64_t Supply() const { return node_->Chain().IssuedSupply(); }

 private:
  static std::string BlockItem(const Block& b) {
    std::vector<std::string> txids;
    for (const Transaction& tx : b.transactions) txids.push_back(J::String(HashToHex(tx.GetTxID())));
    return J::Object({{"height", std::to_string(b.height)},
                      {"hash", J::String(HashToHex(b.GetHash()))},
                      {"txids", J::Array(txids)}});
  }

  TestNode test_node_;
  MurnNode* node_ = nullptr;
  std::vector<Block> blocks_;
};

std::string KeyJSON(const RealKeyPair& k, uint64_t balance) {
  return J::Object({{"address", J::String(k.address)},
                    {"privkey", J::String(BytesToHex(k.privkey.data(), k.privkey.size()))},
                    {"pubkey", J::String(BytesToHex(k.pubkey.data(), k.pubkey.size()))},
                    {"balance_units", std::to_string(balance)}});
}

// Twelve blocks to a miner, a payment from it to a payee, two blocks to a
// third key.
std::string Basic(const std::string& dir) {
  const RealKeyPair miner = TestKey(11, false), payee = TestKey(12, false), other = TestKey(13, false);
  ChainMaker m(dir);
  const Block first = m.Mine(miner);
  for (int i = 1; i < 12; ++i) m.Mine(miner);
  const SpendInput coin = ChainMaker::MinerCoin(first, miner);
  const uint64_t fee = 100'000, paid = MURN_UNITS;
  const Transaction pay = SignedSpend({coin}, {PayTo(payee, paid), PayTo(miner, coin.coin.value - paid - fee)});
  const uint64_t pay_height = m.Mine(miner, {pay}).height;
  m.Mine(other);
  m.Mine(other);
  return J::Object({{"scenario", J::String("basic")},
                    {"tip_height", std::to_string(m.Tip())},
                    {"supply_units", std::to_string(m.Supply())},
                    {"blocks", m.BlocksJSON()},
                    {"keys", J::Object({{"miner", KeyJSON(miner, m.Balance(miner))},
                                        {"payee", KeyJSON(payee, m.Balance(payee))},
                                        {"other", KeyJSON(other, m.Balance(other))}})},
                    {"payment", J::Object({{"txid", J::String(HashToHex(pay.GetTxID()))},
                                           {"height", std::to_string(pay_height)},
                                           {"fee_units", std::to_string(fee)},
                                           {"value_units", std::to_string(paid)}})},
                    // Texts pages must show escaped, never run.
                    {"probes", J::Array({J::String("<img src=x onerror=__xss.push(1)>"),
                                         J::String("\"></script><script>__xss.push(2)</script>")})}});
}

// The explorer pages' chain, past height 150: a vault block (100), a
// payment with a fee, a memo with markup, an address holding 51 outputs, an
// 11-input transaction, a 25-coin stake lock, a validator registration and
// endorsements.
std::string Pages(const std::string& dir) {
  const RealKeyPair miner = TestKey(11, false), payee = TestKey(12, false), other = TestKey(13, false);
  const RealKeyPair validator = TestKey(14, false), many = TestKey(15, false);
  ChainMaker m(dir);
  std::vector<Block> mined;
  // Past the regression-test activation supply (100 coins) before staking.
  for (int i = 0; i < 60; ++i) mined.push_back(m.Mine(miner));
  const uint64_t fee = 100'000, paid = MURN_UNITS;
  const SpendInput c1 = ChainMaker::MinerCoin(mined[0], miner);
  const Transaction pay = SignedSpend({c1}, {PayTo(payee, paid), PayTo(miner, c1.coin.value - paid - fee)});
  const SpendInput c2 = ChainMaker::MinerCoin(mined[1], miner);
  const std::string memo_text = "<img src=x onerror=__xss.push('memo')>";
  const Transaction memo = SignedSpend({c2}, {PayTo(miner, c2.coin.value - fee), TxOutput{0, OpReturnScript(memo_text)}});
  // The validator's coins: 40 and 1 coins, spent by its operations.
  const SpendInput c3 = ChainMaker::MinerCoin(mined[2], miner);
  const Transaction fund = SignedSpend({c3}, {PayTo(validator, c3.coin.value - fee)});
  const uint64_t pay_height = m.Mine(miner, {pay, memo, fund}).height;
  // 51 outputs to one address.
  const SpendInput c4 = ChainMaker::MinerCoin(mined[3], miner);
  std::vector<TxOutput> outs;
  for (uint64_t i = 0; i < 51; ++i) outs.push_back(PayTo(many, 1'000'000 + i * 10'000));
  uint64_t out_total = 0;
  for (const TxOutput& o : outs) out_total += o.value;
  outs.push_back(PayTo(miner, c4.coin.value - out_total - fee));
  const Transaction spread = SignedSpend({c4}, outs);
  // Eleven inputs in one transaction.
  std::vector<SpendInput> eleven;
  uint64_t eleven_total = 0;
  for (int i = 10; i < 21; ++i) {
    eleven.push_back(ChainMaker::MinerCoin(mined[static_cast<size_t>(i)], miner));
    eleven_total += eleven.back().coin.value;
  }
  const Transaction gather = SignedSpend(eleven, {PayTo(other, eleven_total - fee)});
  m.Mine(miner, {spread, gather});
  // Stake 25 coins, register, then endorse three blocks, one operation per
  // block, each spending the change of the one before.
  const std::string pubkey = BytesToHex(validator.pubkey.data(), validator.pubkey.size());
  auto op = [&](const SpendInput& in, const std::string& text) {
    return SignedSpend({in}, {PayTo(validator, in.coin.value - fee), TxOutput{0, OpReturnScript(text)}});
  };
  SpendInput vcoin{CoinOf(fund, 0, pay_height), validator};
  std::vector<std::string> ops = {"MURN_STAKE|LOCK|" + validator.address + "|2500000000",
                                  "MURN_VALIDATOR|REGISTER|" + pubkey};
  std::vector<std::string> op_ids;
  uint64_t stake_height = 0;
  for (size_t i = 0; i < ops.size() + 3; ++i) {
    std::string text;
    if (i < ops.size()) {
      text = ops[i];
    } else {
      const Block& endorsed = mined[i];
      const Bytes sig = Sign(validator.privkey, ValidatorRegistry::BuildEndorseMessage(endorsed.height, endorsed.GetHash()));
      text = ValidatorRegistry::BuildEndorseOp(endorsed.height, HashToHex(endorsed.GetHash()), BytesToHex(sig));
    }
    const Transaction tx = op(vcoin, text);
    const uint64_t h = m.Mine(miner, {tx}).height;
    if (i == 0) stake_height = h;
    op_ids.push_back(HashToHex(tx.GetTxID()));
    vcoin = SpendInput{CoinOf(tx, 0, h), validator};
  }
  while (m.Tip() < 155) m.Mine(other);
  std::vector<std::string> endorsed;
  for (size_t i = ops.size(); i < ops.size() + 3; ++i) endorsed.push_back(std::to_string(mined[i].height));
  return J::Object({{"scenario", J::String("pages")},
                    {"tip_height", std::to_string(m.Tip())},
                    {"supply_units", std::to_string(m.Supply())},
                    {"blocks", m.BlocksJSON()},
                    {"keys", J::Object({{"miner", KeyJSON(miner, m.Balance(miner))},
                                        {"payee", KeyJSON(payee, m.Balance(payee))},
                                        {"other", KeyJSON(other, m.Balance(other))},
                                        {"validator", KeyJSON(validator, m.Balance(validator))},
                                        {"many", KeyJSON(many, m.Balance(many))}})},
                    {"payment", J::Object({{"txid", J::String(HashToHex(pay.GetTxID()))},
                                           {"height", std::to_string(pay_height)},
                                           {"fee_units", std::to_string(fee)},
                                           {"value_units", std::to_string(paid)}})},
                    {"memo", J::Object({{"txid", J::String(HashToHex(memo.GetTxID()))}, {"text", J::String(memo_text)}})},
                    {"many_outputs", J::Object({{"txid", J::String(HashToHex(spread.GetTxID()))}, {"count", "51"}})},
                    {"eleven_inputs", J::String(HashToHex(gather.GetTxID()))},
                    {"stake", J::Object({{"txid", J::String(op_ids[0])}, {"height", std::to_string(stake_height)}})},
                    {"registration", J::String(op_ids[1])},
                    {"endorsed_heights", J::Array(endorsed)},
                    {"vault_block", "100"}});
}

// A token operation paid from `coin` (its key proving `from`), the change
// back to that key.
Transaction TokenOpSpend(const SpendInput& coin, const std::string& op, const std::string& from,
                         const std::string& to, double amount, const std::string& memo) {
  const TokenOpData data{op, "WBTC", from, to, amount, memo};
  if (!CheckTokenOp(data).empty()) throw std::runtime_error("token op refused: " + CheckTokenOp(data));
  TxOutput text;
  text.script_pubkey = OpReturnScript(EncodeTokenOp(data));
  const uint64_t fee = 100'000;
  return SignedSpend({coin}, {PayTo(coin.key, coin.coin.value - fee), text});
}

// Wrapped-token transfers whose "to" and memo texts are hostile, for a node
// started with --token-issuer set to the manifest's issuer: mints by the
// issuer (to itself and to a holder), then the holder's transfers to each
// probe text. One of the holder's coins stays unspent for `raw_transfer`, a
// signed transfer to one more probe that is not on the chain.
std::string Tokens(const std::string& dir) {
  const RealKeyPair issuer = TestKey(21, false), holder = TestKey(22, false), payee = TestKey(23, false);
  // Quotes, markup, a closing script tag and control bytes (BEL, ESC, TAB,
  // 0x01, DEL, U+2028): everything but the separator, CR, LF and NUL.
  const std::vector<std::string> probes = {
      "<img src=x onerror=\"window.__xss.push(11)\">", "\"><script>window.__xss.push(12)</script>",
      "'\"\\\x07</script><svg onload=window.__xss.push(13)>\x1b", "javascript:window.__xss.push(14)//\t\x01\x7f",
      "\xe2\x80\xa8');window.__xss.push(15);('", "<iframe srcdoc=\"<script>parent.__xss.push(16)</script>\">"};
  ChainMaker m(dir, issuer.address);
  std::vector<SpendInput> holder_coins, issuer_coins;
  for (int i = 0; i < 5; ++i) holder_coins.push_back(ChainMaker::MinerCoin(m.Mine(holder), holder));
  for (int i = 0; i < 4; ++i) issuer_coins.push_back(ChainMaker::MinerCoin(m.Mine(issuer), issuer));
  m.Mine(issuer, {TokenOpSpend(issuer_coins[0], "MINT", issuer.address, issuer.address, 5, probes[0]),
                  TokenOpSpend(issuer_coins[1], "MINT", issuer.address, holder.address, 5, probes[1])});
  std::vector<std::string> records;
  for (size_t i = 0; i < 4; ++i) {
    const Transaction tx = TokenOpSpend(holder_coins[i], "TRANSFER", holder.address, probes[i], 0.25,
                                        probes[(i + 2) % probes.size()]);
    m.Mine(issuer, {tx});
    records.push_back(J::Object({{"txid", J::String(HashToHex(tx.GetTxID()))},
                                 {"to", J::String(probes[i])},
                                 {"memo", J::String(probes[(i + 2) % probes.size()])}}));
  }
  m.Mine(issuer);
  const Transaction raw = TokenOpSpend(holder_coins[4], "TRANSFER", holder.address, probes[4], 0.25, probes[5]);
  return J::Object({{"scenario", J::String("tokens")},
                    {"node_args", J::Array({J::String("--token-issuer"), J::String(issuer.address)})},
                    {"tip_height", std::to_string(m.Tip())},
                    {"keys", J::Object({{"issuer", KeyJSON(issuer, m.Balance(issuer))},
                                        {"holder", KeyJSON(holder, m.Balance(holder))},
                                        {"payee", KeyJSON(payee, m.Balance(payee))}})},
                    {"probes", J::Array([&] {
                       std::vector<std::string> items;
                       for (const auto& p : probes) items.push_back(J::String(p));
                       return items;
                     }())},
                    {"transfers", J::Array(records)},
                    {"raw_transfer", J::Object({{"txid", J::String(HashToHex(raw.GetTxID()))},
                                                {"hex", J::String(BytesToHex(raw.Serialize()))},
                                                {"to", J::String(probes[4])},
                                                {"memo", J::String(probes[5])}})}});
}

}  // namespace
}  // namespace murn::kit

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: murn-chain-maker <scenario> <data dir> <manifest path>\n";
    return 2;
  }
  const std::map<std::string, std::string (*)(const std::string&)> scenarios = {{"basic", &murn::kit::Basic},
                                                                                     {"pages", &murn::kit::Pages},
                                                                                     {"tokens", &murn::kit::Tokens}};
  auto it = scenarios.find(argv[1]);
  if (it == scenarios.end()) {
    std::cerr << "unknown scenario " << argv[1] << "\n";
    return 2;
  }
  try {
    const std::string manifest = it->second(argv[2]);
    std::ofstream(argv[3]) << manifest << "\n";
  } catch (const std::exception& e) {
    std::cerr << "chain maker: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
