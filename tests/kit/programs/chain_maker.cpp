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
#include "core/token_op.h"
#include "kit/block_maker.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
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
    Block block = MakeBlock(node_->chain_, plan);
    if (!node_->chain_.AcceptBlock(block).accepted) throw std::runtime_error("block refused");
    blocks_.push_back(node_->chain_.GetBlock(node_->chain_.tip_height_.load()));
    return blocks_.back();
  }
  // The miner's output of a mined block's coinbase (the split's last).
  static SpendInput MinerCoin(const Block& b, const RealKeyPair& key) {
    const Transaction& cb = b.transactions[0];
    return SpendInput{CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), b.height), key};
  }

  std::string BlocksJSON() const {
    std::vector<std::string> items;
    items.push_back(BlockItem(node_->chain_.GetBlock(0)));
    for (const Block& b : blocks_) items.push_back(BlockItem(b));
    return J::Array(items);
  }
  uint64_t Balance(const RealKeyPair& key) const { return node_->chain_.GetBalance(key.GetP2PKHScript()); }
  uint64_t Tip() const { return node_->chain_.tip_height_.load(); }
  uint64_t Supply() const { return node_->chain_.issued_supply_.load(); }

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
