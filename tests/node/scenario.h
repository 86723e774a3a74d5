// A deterministic block sequence that exercises every ledger: signed
// spends, a stake lock and unlock, a validator registration, endorsements
// and token mints and transfers by a test issuer. Block h depends only on
// the blocks below it, so every run builds the same chain.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/keys.h"
#include "core/token_op.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "node/murn_node.h"
#include "node/node_kit.h"

namespace murn::nodetest {

inline const RealKeyPair& Key(uint32_t n) {
  static const RealKeyPair keys[] = {kit::TestKey(0, false), kit::TestKey(1, false), kit::TestKey(2, false),
                                     kit::TestKey(7, false)};
  return keys[n == 7 ? 3 : n];
}
inline std::string IssuerAddress() { return Key(7).address; }

// The seams of a node whose token ledger knows the test issuer.
inline NodeSeams ScenarioSeams() {
  NodeSeams s;
  s.token_issuer = IssuerAddress();
  return s;
}

inline UTXO MinerCoinOf(const Blockchain& chain, uint64_t height) {
  const Block b = chain.GetBlock(height);
  const auto& cb = b.transactions.at(0);
  return kit::CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), height);
}
inline UTXO MinerCoinOf(const MurnNode& n, uint64_t height) { return MinerCoinOf(n.Chain(), height); }

// A spend of `coins` (all key `k`'s) back to `k`, less a fee, carrying one
// OP_RETURN text; extra outputs come first.
inline Transaction OpSpend(const std::vector<UTXO>& coins, uint32_t k, const std::string& text,
                           std::vector<TxOutput> extra = {}) {
  std::vector<kit::SpendInput> in;
  uint64_t total = 0;
  for (const auto& c : coins) {
    in.push_back({c, Key(k)});
    total += c.value;
  }
  uint64_t paid = 1000;
  for (const auto& o : extra) paid += o.value;
  std::vector<TxOutput> outs = std::move(extra);
  outs.push_back(kit::PayTo(Key(k), total - paid));
  if (!text.empty()) outs.push_back(TxOutput{0, kit::OpReturnScript(text)});
  return kit::SignedSpend(in, outs);
}

inline std::string TokenText(const char* op, uint32_t from, uint32_t to, double amount) {
  TokenOpData d;
  d.op = op;
  d.token = "WBTC";
  d.from = Key(from).address;
  d.to = Key(to).address;
  d.amount = amount;
  return EncodeTokenOp(d);
}

inline std::string EndorseText(const Blockchain& chain, uint64_t height) {
  const Bytes32 hash = chain.GetBlock(height).header.GetHash();
  const Bytes der = Sign(Key(0).privkey, ValidatorRegistry::BuildEndorseMessage(height, hash));
  return ValidatorRegistry::BuildEndorseOp(height, HashToHex(hash), BytesToHex(der));
}
inline std::string EndorseText(const MurnNode& n, uint64_t height) { return EndorseText(n.Chain(), height); }

// The transactions of scenario block h (after its coinbase), on a chain
// whose blocks so far are the scenario's.
inline std::vector<Transaction> ScenarioTxs(const Blockchain& chain, uint64_t h) {
  std::vector<Transaction> txs;
  if (h == 20) {
    txs.push_back(OpSpend({MinerCoinOf(chain, 2)}, 0, "", {kit::PayTo(Key(7), 100'000'000), kit::PayTo(Key(1), 50'000'000)}));
  } else if (h == 31) {
    std::vector<UTXO> coins;
    for (uint64_t k = 3; k <= 18; ++k) coins.push_back(MinerCoinOf(chain, k));
    txs.push_back(OpSpend(coins, 0, StakingLedger::BuildLockOp(Key(0).address, 2'500'000'000, h, 1)));
  } else if (h == 32) {
    txs.push_back(OpSpend({MinerCoinOf(chain, 19)}, 0,
                          std::string(VALIDATOR_OP_PREFIX) + "REGISTER|" + BytesToHex(Key(0).pubkey.data(), 33)));
  } else if (h == 35) {
    const Block b20 = chain.GetBlock(20);
    txs.push_back(OpSpend({kit::CoinOf(b20.transactions[1], 0, 20)}, 7, TokenText("MINT", 7, 1, 5.0)));
  } else if (h == 36) {
    txs.push_back(OpSpend({MinerCoinOf(chain, 21)}, 0, EndorseText(chain, 34)));
  } else if (h == 40) {
    const Block b20 = chain.GetBlock(20);
    txs.push_back(OpSpend({kit::CoinOf(b20.transactions[1], 1, 20)}, 1, TokenText("TRANSFER", 1, 2, 1.25)));
  } else if (h == 45) {
    txs.push_back(OpSpend({MinerCoinOf(chain, 22)}, 0, StakingLedger::BuildUnlockOp(Key(0).address, 500'000'000)));
  } else if (h > 50 && h % 10 == 7) {
    txs.push_back(OpSpend({MinerCoinOf(chain, h - 25)}, 0, EndorseText(chain, h - 1)));
  }
  return txs;
}

// The plan of the next scenario block on the chain's tip.
inline kit::BlockPlan ScenarioPlan(const Blockchain& chain) {
  kit::BlockPlan plan;
  plan.txs = ScenarioTxs(chain, chain.TipHeight() + 1);
  plan.coinbase_value = BLOCK_REWARD_UNITS + 1000 * plan.txs.size();  // the fees
  plan.miner_script = Key(0).GetP2PKHScript();
  return plan;
}

inline Block MineScenarioBlock(MurnNode& n) { return Mine(n, ScenarioPlan(n.Chain())); }

inline void MineScenarioTo(MurnNode& n, uint64_t height) {
  while (n.Chain().TipHeight() < height) MineScenarioBlock(n);
}

// The chain facts a restart must rebuild: tip, supply, outputs, miners and
// the indexes.
inline std::string ChainFacts(const MurnNode& n) { return n.Chain().StateText(Blockchain::StateParts{false}); }

}  // namespace murn::nodetest
