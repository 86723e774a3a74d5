/*
 * Assembles a block on the current tip and mines it. MineOnly reserves bytes for the coinbase and,
 * at vault heights, for the pool payout. It then fills the remaining slots with token-operation
 * carriers and mempool picks, builds the coinbase from TemplateCoinbasePairs (bounded by
 * CapCoinbasePairs), and searches nonces over one serialized header. The result stays empty when
 * the chain is empty, stop is set or the tip moves.
 */
#include "node/block_assembly.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "chain/block_candidates.h"
#include "chain/coinbase_builder.h"
#include "chain/difficulty.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hash.h"
#include "core/murn_hash.h"
#include "node/token_op_carrier.h"

namespace murn {
namespace {

// Unlocking script of a pool-payout input: <73> <DER ‖ type> 21 <key>.
constexpr uint64_t MAX_PAYOUT_SCRIPT_SIG = 1 + 73 + 1 + 33;
constexpr uint64_t TX_FIXED_BYTES = 4 + 1 + 1 + 4;  // version, two counts, lock time
constexpr uint64_t INPUT_FIXED_BYTES = 32 + 4 + 1 + 4;

uint64_t OutputBytes(uint64_t script_len) {
  // Length prefix by script size: under 0xFD one byte, up to 0xFFFF three, otherwise five. A
  // 25-byte script gives 8+1+25 = 34 bytes.
  const uint64_t len_bytes = script_len < 0xFD ? 1 : script_len <= 0xFFFF ? 3 : 5;
  return 8 + len_bytes + script_len;
}

// Clamps at UINT64_MAX instead of wrapping, so summed fees and shares never overflow.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// The text grows with the digits of the height, which is why ReservedBlockBytes measures it at
// UINT64_MAX.
std::string CoinbaseText(uint64_t height) { return "Murn block " + std::to_string(height); }

}  // namespace

CoinbaseScripts MakeCoinbaseScripts(const RealKeyPair& miner, const Bytes& pool_script) {
  CoinbaseScripts s;
  s.miner = miner.GetP2PKHScript();
  s.own = P2PKHScript(Hash160Compute(miner.pubkey.data(), miner.pubkey.size()));
  s.pool = AddressToScript(POOL_ADDRESS);
  s.pool_fallback = pool_script;
  s.vault = AddressToScript(VAULT_ADDRESS);
  s.endorsement = AddressToScript(ENDORSEMENT_POOL_ADDRESS);
  return s;
}

CoinbasePairs TemplateCoinbasePairs(uint64_t height, uint64_t issued_supply, uint64_t fees,
                                    const CoinbaseScripts& s) {
  CoinbasePairs pairs;
  // Past the reserve supply, or at every VAULT_BLOCK_INTERVAL height, the whole reward plus fees
  // goes to the vault in one pair.
  if (issued_supply > EMISSION_RESERVE_SUPPLY || height % VAULT_BLOCK_INTERVAL == 0) {
    pairs.emplace_back(s.vault, SaturatingAdd(fees, BLOCK_REWARD_UNITS));
  } else {
    // Shares without a usable destination go to the first pair, the miner's.
    pairs.emplace_back(s.miner, MINER_SHARE_UNITS);

    if (!s.pool.empty()) {
      pairs.emplace_back(s.pool, POOL_SHARE_UNITS);
    } else if (s.pool_fallback.empty() || s.pool_fallback == s.miner) {
      pairs[0].second += POOL_SHARE_UNITS;
    } else {
      pairs.emplace_back(s.pool_fallback, POOL_SHARE_UNITS);
    }

    uint64_t vault_amount = SaturatingAdd(fees, VAULT_SHARE_UNITS);
    // The own-key share is split off only when it differs from the miner's script and the vault
    // amount strictly exceeds it, so the subtraction cannot underflow.
    if (s.miner != s.own && vault_amount > OWN_KEY_SHARE_UNITS) {
      pairs.emplace_back(s.own, OWN_KEY_SHARE_UNITS);
      vault_amount -= OWN_KEY_SHARE_UNITS;
    }

    if (s.vault.empty() || s.vault == s.miner) {
      pairs[0].second = SaturatingAdd(pairs[0].second, vault_amount);
    } else {
      pairs.emplace_back(s.vault, vault_amount);
    }

    if (s.endorsement.empty()) {
      pairs[0].second = SaturatingAdd(pairs[0].second, ENDORSEMENT_SHARE_UNITS);
    } else {
      pairs.emplace_back(s.endorsement, ENDORSEMENT_SHARE_UNITS);
    }
  }
  // The finished pairs are capped to what CoinbaseLimit allows.
  CapCoinbasePairs(pairs, issued_supply, fees);
  return pairs;
}

void CapCoinbasePairs(CoinbasePairs& pairs, uint64_t issued_supply, uint64_t fees) {
  // Only pairs that become outputs count.
  std::vector<size_t> paid;
  uint64_t total = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Empty scripts and zero amounts produce no output, so they neither count toward the total nor
    // get cut.
    if (pairs[i].first.empty() || pairs[i].second == 0) continue;
    paid.push_back(i);
    total = SaturatingAdd(total, pairs[i].second);
  }
  const uint64_t limit = CoinbaseLimit(issued_supply, fees);
  if (total <= limit) return;
  uint64_t excess = total - limit;
  // Cuts start at the largest amount, and the stable sort keeps the original order among equal
  // amounts. Example: amounts 50, 30 and 20 with a limit of 90 give an excess of 10, taken from
  // the 50, which leaves 40.
  std::stable_sort(paid.begin(), paid.end(), [&](size_t a, size_t b) { return pairs[a].second > pairs[b].second; });
  for (size_t i : paid) {
    const uint64_t cut = std::min(excess, pairs[i].second);
    pairs[i].second -= cut;
    excess -= cut;
    if (excess == 0) break;
  }
}

Bytes32 MiningTarget(uint32_t bits) {
  Bytes32 all_ones;
  all_ones.fill(0xFF);
  // A bits value that CompactToTarget rejects falls back to the all-0xFF target.
  return CompactToTarget(bits).value_or(all_ones);
}

uint64_t ReservedBlockBytes(uint64_t height, const CoinbaseScripts& s) {
  // Every script either coinbase (template or rebuilt) may pay, with the
  // longest coinbase text.
  CoinbasePairs all;
  // Each non-empty script is paid an amount of 1. Output amounts have a fixed width, so the
  // serialized size bounds the real coinbase of either kind.
  for (const Bytes* script : {&s.miner, &s.own, &s.pool, &s.pool_fallback, &s.vault, &s.endorsement}) {
    if (!script->empty()) all.emplace_back(*script, 1);
  }
  uint64_t reserved = Transaction::CreateProportionalCoinbase(all, CoinbaseText(UINT64_MAX)).Serialize().size();
  if (height % VAULT_BLOCK_INTERVAL == 0) {
    // The pool payout: at most 255 inputs and 255 outputs, each output a
    // tallied script (25 bytes) or the miner's own payout script.
    const uint64_t out_script = std::max<uint64_t>(P2PKH_SCRIPT_SIZE, s.miner.size());
    // Each input takes 41+108 = 149 bytes, and each output takes 34 bytes for a 25-byte script.
    reserved += TX_FIXED_BYTES + MAX_TX_INPUTS * (INPUT_FIXED_BYTES + MAX_PAYOUT_SCRIPT_SIG) +
                MAX_TX_OUTPUTS * OutputBytes(out_script);
  }
  return reserved;
}

MiningResult MineOnly(Blockchain& chain, Mempool& mempool, RealKeyPair miner, uint32_t bits,
                      std::atomic<bool>* stop, std::vector<TokenOpData> token_ops, std::vector<uint8_t> pool_script) {
  MiningResult result;
  if (chain.Empty()) return result;

  // Height and parent from one reading of the tip.
  const Block tip = chain.Tip();
  const uint64_t h = tip.height + 1;
  BlockHeader header;
  header.version = 1;
  header.prev_hash = tip.header.GetHash();
  header.time = static_cast<uint32_t>(chain.Rules().clock());
  // A bits of 0 means "use the chain's next difficulty".
  header.bits = bits != 0 ? bits : chain.ComputeNextBits();
  header.nonce = 0;

  const CoinbaseScripts scripts = MakeCoinbaseScripts(miner, pool_script);

  // Room for what the mempool does not supply: the coinbase, at vault
  // heights the pool payout the mining loop appends, and the carriers.
  const bool vault_block = h % VAULT_BLOCK_INTERVAL == 0;
  const uint64_t reserved = ReservedBlockBytes(h, scripts);
  // Clamps at zero when the reservation alone exceeds the block limit.
  uint64_t bytes_left = MAX_BLOCK_TX_BYTES > reserved ? MAX_BLOCK_TX_BYTES - reserved : 0;
  // One slot is kept for the coinbase, and one more at vault heights for the pool payout.
  size_t slots_left = MAX_BLOCK_TXS - 1 - (vault_block ? 1 : 0);

  // Carriers cover a prefix of the operations: one text twice would be one
  // id twice, which no block may hold, so a repeat rides on the first.
  std::vector<Transaction> carriers;
  std::unordered_set<std::string> carried_texts;
  size_t covered = 0;
  for (const TokenOpData& op : token_ops) {
    std::string text = EncodeTokenOp(op);
    // Too long for any carrier: it can never be mined, so it is dropped.
    if (text.size() > MAX_TOKEN_OP_TEXT || carried_texts.count(text)) {
      ++covered;
      continue;
    }
    Transaction carrier = MakeTokenOpCarrier(text);
    const uint64_t size = carrier.Serialize().size();
    // Stopping at the first operation that does not fit keeps covered a prefix; later operations
    // are left for another block.
    if (slots_left == 0 || size > bytes_left) break;
    bytes_left -= size;
    --slots_left;
    carried_texts.insert(std::move(text));
    carriers.push_back(std::move(carrier));
    ++covered;
  }

  // Slot 0 holds a placeholder until the fees from the picked transactions are known. The merkle
  // root is computed only after the coinbase replaces it.
  std::vector<Transaction> txs(1);
  const uint64_t want = std::min<uint64_t>(TEMPLATE_MEMPOOL_TXS, slots_left);
  BlockCandidates picked = PickBlockTransactions(mempool, chain, want, bytes_left);
  const uint64_t fees = picked.fees;
  for (auto& tx : picked.txs) txs.push_back(std::move(tx));
  for (auto& c : carriers) txs.push_back(std::move(c));

  const CoinbasePairs pairs = TemplateCoinbasePairs(h, chain.IssuedSupply(), fees, scripts);
  txs[0] = BuildCoinbase(pairs, CoinbaseText(h));
  header.merkle_root = ComputeMerkleRoot(txs);

  const uint32_t after_tip = tip.header.time + 1;
  // The time is forced past the tip's: a tip at 1000 and a clock reading of 990 give 1001.
  if (after_tip >= header.time) header.time = after_tip;

  const Bytes32 target = MiningTarget(header.bits);
  const auto start = std::chrono::steady_clock::now();

  // One header buffer; only the nonce (and on a wrap the time) changes.
  uint8_t buf[BLOCK_HEADER_SIZE];
  header.SerializeTo(buf);
  // Time and nonce are patched in place at these offsets, so they must match the layout
  // SerializeTo writes.
  uint8_t* const time_bytes = buf + 68;
  uint8_t* const nonce_bytes = buf + 76;
  uint64_t hashes = 0;
  uint32_t nonce = 0;
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return MiningResult{};
    // The tip is checked on the first hash and every 64th after it; a new block on the chain
    // abandons this template.
    if (hashes % 64 == 0 && chain.TipHeight() != h - 1) return MiningResult{};
    const mining::MurnDigest digest = mining::MurnHash(buf, BLOCK_HEADER_SIZE);
    ++hashes;
    if (HashBelowTarget(digest, target)) {
      // Only buf carried the live nonce, so header takes it here. header.time was already kept in
      // step at each wrap.
      header.nonce = nonce;
      result.found = true;
      result.block.header = header;
      result.block.transactions = std::move(txs);
      result.block.height = h;
      result.hash = digest;
      result.height = h;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      result.elapsed_ms = static_cast<double>(elapsed.count());
      result.hashes = hashes;
      result.token_ops_carried = covered;
      return result;
    }
    ++nonce;
    PutLE32(nonce_bytes, nonce);
    // After all 2^32 nonces the counter wraps to 0, and bumping the time gives a fresh search
    // space.
    if (nonce == 0) {
      ++header.time;
      PutLE32(time_bytes, header.time);
    }
  }
}

}  // namespace murn
