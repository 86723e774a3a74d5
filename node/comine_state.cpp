// The pool state text, its store, the pool key and the pool's JSON.
#include <algorithm>
#include <iostream>
#include <mutex>

#include "core/address.h"
#include "core/constants.h"
#include "core/decimal.h"
#include "core/hex.h"
#include "chain/blockchain.h"
#include "core/json_text.h"
#include "node/comine_pool.h"
#include "storage/keys.h"
#include "storage/kv_store.h"

namespace murn {
namespace {

// A key counts as set when the first byte of its public key is nonzero. InfoJSON uses this to
// choose between the chain balance of the pool key and the accrued units.
bool HasKey(const RealKeyPair& key) { return key.pubkey[0] != 0; }

}  // namespace

// Writes the two figures, then one "t:<script hex>:<count>" line per tally, sorted by script hex
// so that equal states give equal text. For example, units 40, window 200 and one tally "ab" with
// count 3 give "pool_units=40\nwindow_start=200\nt:ab:3\n".
std::string FormatPoolState(uint64_t pool_units, uint64_t window_start, const ComineTallies& tallies) {
  std::vector<const CominePool::ComineTally*> sorted;
  sorted.reserve(tallies.size());
  for (const auto& [hex, t] : tallies) sorted.push_back(&t);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->script_hex < b->script_hex; });
  std::string text = "pool_units=" + std::to_string(pool_units) + "\nwindow_start=" + std::to_string(window_start) + "\n";
  for (const auto* t : sorted) text += "t:" + t->script_hex + ":" + std::to_string(t->count) + "\n";
  return text;
}

// Reads what FormatPoolState writes, one line at a time. Unknown lines and lines whose number does
// not parse are skipped, and a figure missing from the text keeps its earlier value. Tallies are
// merged into `tallies`, not put in its place.
void ParsePoolState(std::string_view text, uint64_t& pool_units, uint64_t& window_start, ComineTallies& tallies) {
  constexpr std::string_view kUnits = "pool_units=";
  constexpr std::string_view kWindow = "window_start=";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline empties the rest, so the loop ends after that line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);

    if (line.starts_with(kUnits)) {
      if (auto n = ParseLeadingDecimal(line.substr(kUnits.size()))) pool_units = *n;
    } else if (line.starts_with(kWindow)) {
      if (auto n = ParseLeadingDecimal(line.substr(kWindow.size()))) window_start = *n;
    } else if (line.size() > 2 && line.starts_with("t:")) {
      const std::string_view rest = line.substr(2);
      // The count follows the last colon, so any colon earlier in the line stays part of the hex
      // key.
      const size_t colon = rest.rfind(':');
      if (colon == std::string_view::npos) continue;
      // UINT32_MAX is passed as the bound, and the cast to uint32_t below relies on it.
      const auto count = ParseLeadingDecimal(rest.substr(colon + 1), UINT32_MAX);
      if (!count) continue;
      const std::string hex(rest.substr(0, colon));
      auto it = tallies.find(hex);
      if (it == tallies.end()) {
        // A new script is added only while fewer than MAX_COMINE_TALLIES are held, but existing
        // scripts still take the new count. A repeated line overwrites the earlier count.
        if (tallies.size() >= MAX_COMINE_TALLIES) continue;
        it = tallies.emplace(hex, CominePool::ComineTally{hex, {}, 0}).first;
      }
      it->second.count = static_cast<uint32_t>(*count);
      // Script bytes are filled in only when the hex has exactly the length of a P2PKH script.
      // Other entries keep an empty script and still count.
      if (hex.size() == 2 * P2PKH_SCRIPT_SIZE) {
        if (auto script = TryParseHex(hex)) it->second.script = std::move(*script);
      }
    }
  }
}

void CominePool::Save(db::KVStore& index) const {
  std::lock_guard lock(mutex_);
  // The state is formatted under the pool lock, so the figures and tallies come from one moment.
  index.Put(std::string(db::kCominePoolStateKey), FormatPoolState(pool_units_, window_start_, tallies_));
}

void CominePool::Load(db::KVStore& index) {
  auto text = index.Get(std::string(db::kCominePoolStateKey));
  // If nothing is stored, the pool is left as it is. The store is read before the lock is taken.
  if (!text) return;
  std::lock_guard lock(mutex_);
  ParsePoolState(*text, pool_units_, window_start_, tallies_);
  std::cout << "  [Pool] Loaded co-miner pool state: " << pool_units_ << " units accumulated, "
            << tallies_.size() << " miners tallied\n";
}

void CominePool::SetPoolKey(const RealKeyPair& key) {
  std::lock_guard lock(mutex_);
  pool_key_ = key;
}

RealKeyPair CominePool::PoolKey() const {
  std::lock_guard lock(mutex_);
  return pool_key_;
}

std::string CominePool::InfoJSON(const Blockchain& chain) const {
  // The chain's lock is taken second, shared, inside its queries.
  std::lock_guard lock(mutex_);
  const uint64_t h = chain.TipHeight();
  const uint64_t ws = window_start_;
  // With a pool key, the balance is what the chain holds for that key's P2PKH script. Without one,
  // it is the accrued units.
  const uint64_t balance = HasKey(pool_key_) ? chain.GetBalance(pool_key_.GetP2PKHScript()) : pool_units_;

  uint64_t total = 0;
  struct Entry {
    std::string address;
    uint32_t count;
  };
  std::vector<Entry> entries;
  // Every tally adds to the total, including the vault and pool addresses that are then left out
  // of the entries. The shares below are therefore fractions of the whole total.
  for (const auto& [hex, t] : tallies_) {
    total += t.count;
    std::string address = ScriptToAddress(t.script, false);
    if (address == VAULT_ADDRESS || address == POOL_ADDRESS) continue;
    entries.push_back(Entry{std::move(address), t.count});
  }
  // Entries are ordered by highest count first, with ties broken by address.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.count != b.count) return a.count > b.count;
    return a.address < b.address;
  });

  // For example, with ws 1000 and h 1030, 30 blocks are in the window and the payout is the window
  // size minus 30 away, or 0 once 30 reaches it. When ws is at or above h, no blocks are in the
  // window and a whole window remains.
  const uint64_t in_window = ws < h ? h - ws : 0;
  const uint64_t until = ws >= h ? POOL_WINDOW_BLOCKS : (in_window >= POOL_WINDOW_BLOCKS ? 0 : POOL_WINDOW_BLOCKS - in_window);
  std::string out = "{\"pool_balance_murn\":" + FormatUnits8(balance) + ",\"window_start_height\":" +
                    std::to_string(ws) + ",\"current_height\":" + std::to_string(h) +
                    ",\"blocks_in_window\":" + std::to_string(in_window) +
                    ",\"blocks_until_payout\":" + std::to_string(until) +
                    ",\"window_size\":" + std::to_string(POOL_WINDOW_BLOCKS) +
                    ",\"pool_pct\":" + std::to_string(POOL_PERCENT) +
                    ",\"participants\":" + std::to_string(entries.size()) +
                    ",\"total_near_misses\":" + std::to_string(total) + ",\"entries\":[";
  bool first = true;
  for (const Entry& e : entries) {
    if (!first) out += ",";
    first = false;
    const double pct = total ? static_cast<double>(e.count) / static_cast<double>(total) * 100.0 : 0.0;
    const uint64_t expected =
        total ? static_cast<uint64_t>(static_cast<unsigned __int128>(balance) * e.count / total) : 0;
    out += "{\"address\":\"" + JsonEscape(e.address) + "\",\"near_misses\":" + std::to_string(e.count) +
           ",\"share_pct\":" + FormatFixed(pct, 4) + ",\"expected_payout_murn\":" + FormatUnits8(expected) + "}";
  }
  return out + "]}";
}

}  // namespace murn
