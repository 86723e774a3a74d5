/*
 * Turns one confirmed transaction into a line of an address's statement. ClassifyHistoryTx sums
 * the outputs paying the address and the spent outputs it owned, as reported by the caller's
 * look-up, into a signed net kept in 128-bit sums. It derives a fee when every input can be
 * valued, then picks a type and label from the memo HistoryMemo extracts or from the signer of the
 * first input. HistoryEntryJSON renders the result, and ComputeHistoryWindow picks the heights a
 * caller walks and how far back spent outputs can be valued.
 */
#include "rpc/tx_history.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "core/address.h"
#include "core/constants.h"
#include "core/hash.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Sums of capped values: a transaction read from an unchecked block may
// hold more outputs than 64 bits can total.
using Wide = __int128;

// Shown for stake, registration and endorsement entries when no real fee can be derived. It is
// also the net charged when the address signed a payment whose inputs cannot be valued.
constexpr int64_t kMinimumFee = 100'000;

// Each value is capped at MAX_SUPPLY_UNITS before it is added, so even a huge number of outputs at
// the cap stays far inside the 128-bit range.
Wide Capped(uint64_t value) { return static_cast<Wide>(std::min(value, MAX_SUPPLY_UNITS)); }

// Values outside the int64_t range are pinned to its minimum or maximum instead of wrapping.
int64_t Clamp(Wide v) {
  constexpr Wide lo = std::numeric_limits<int64_t>::min();
  constexpr Wide hi = std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(std::clamp(v, lo, hi));
}

// The locking script of the key in a <sig> 21 <key> unlocking script;
// empty when the script does not have that form.
Bytes SignerScript(const Bytes& script_sig) {
  // The layout is a length byte l, then l signature bytes, then 0x21 and 33 key bytes. The last
  // test makes sure all 33 key bytes starting at l + 2 lie inside the script; for example, l = 72
  // needs at least 107 bytes.
  if (script_sig.size() <= 35) return {};
  const size_t l = script_sig[0];
  if (l + 1 >= script_sig.size() || script_sig[l + 1] != 0x21 || script_sig.size() < l + 35) return {};
  return P2PKHScript(Hash160Compute(script_sig.data() + l + 2, 33));
}

struct Label {
  const char* needle;
  bool vault_signed;  // only when the vault signed the first input
  const char* type;
  const char* label;
  bool minimum_fee;
};

// Checked in order, and the first entry whose needle occurs anywhere in the memo wins. The two
// distribution entries are skipped unless the first input's signer is payers.vault.
constexpr Label kMemoLabels[] = {
    {"MURN_DIST|STAKING", true, "staking_distribution", "Staking Reward", false},
    {"MURN_DIST|ENDORSEMENT", true, "endorsement_reward", "Endorsement Reward", false},
    {"MURN_VALIDATOR|ENDORSE", false, "endorsement", "Block Endorsement", false},
    {"MURN_STAKE|LOCK", false, "stake_lock", "Stake Lock", true},
    {"MURN_STAKE|UNLOCK", false, "stake_unlock", "Stake Unlock", true},
    {"MURN_VALIDATOR|REGISTER", false, "validator_register", "Validator Registration", true},
};

struct SenderLabel {
  // A pointer to a member, so one table serves whichever HistoryPayers the caller passes.
  std::string HistoryPayers::*address;
  const char* type;
  const char* label;
};

constexpr SenderLabel kSenderLabels[] = {
    {&HistoryPayers::vault, "vault_distribution", "Vault Distribution"},
    {&HistoryPayers::pool, "comine_payout", "Co-Mining Payout"},
    {&HistoryPayers::endorsement_pool, "endorsement_payout", "Validator Reward"},
};

}  // namespace

HistoryWindow ComputeHistoryWindow(uint64_t tip, const std::string* first, const std::string* last) {
  auto read = [](const std::string* text) -> std::optional<uint64_t> {
    if (!text) return std::nullopt;
    return ReadWholeOr(*text, "Invalid height");
  };
  HistoryWindow w;
  w.end = tip;
  // A last height above the tip is pulled down to the tip, and a first height above the end is
  // pulled down to the end.
  if (const auto h = read(last)) w.end = std::min(*h, tip);
  w.start = std::min(read(first).value_or(0), w.end);
  // Example: tip 10,000 with neither text gives end 10,000 and start 0. The span of 10,000 reaches
  // the limit, so start becomes 5,000, which lists heights 5,000 to 10,000 (5,001 blocks), and
  // reach_lo is 4,500.
  if (w.end - w.start >= HISTORY_WINDOW_BLOCKS) w.start = w.end - (HISTORY_WINDOW_BLOCKS - 1);
  // Stays 0 instead of wrapping when start lies within 500 blocks of genesis.
  w.reach_lo = w.start > HISTORY_LOOK_BACK_BLOCKS ? w.start - HISTORY_LOOK_BACK_BLOCKS : 0;
  return w;
}

std::string HistoryMemo(const Transaction& tx) {
  for (const TxOutput& out : tx.outputs) {
    const Bytes& s = out.script_pubkey;
    // The first output that starts with 0x6a and is longer than two bytes decides the memo. A push
    // form other than the three below gives an empty memo rather than moving on to the next
    // output.
    if (s.size() <= 2 || s[0] != 0x6a) continue;
    size_t length = 0;
    size_t from = 0;
    if (s[1] >= 1 && s[1] <= 75) {
      length = s[1];
      from = 2;
    } else if (s[1] == 0x4c) {
      length = s[2];
      from = 3;
    } else if (s[1] == 0x4d && s.size() > 3) {
      // A two-byte length, low byte first.
      length = static_cast<size_t>(s[2]) | static_cast<size_t>(s[3]) << 8;
      from = 4;
    } else {
      return "";
    }
    // A zero length, or a length that runs past the end of the script, yields no memo.
    if (length == 0 || s.size() - from < length) return "";
    return std::string(s.begin() + static_cast<std::ptrdiff_t>(from),
                       s.begin() + static_cast<std::ptrdiff_t>(from + length));
  }
  return "";
}

std::optional<HistoryEntry> ClassifyHistoryTx(const Transaction& tx, const Bytes& address_script,
                                              const SpentOutputLookup& lookup, const HistoryPayers& payers) {
  Wide output_total = 0;
  Wide input_total = 0;
  Wide net = 0;
  bool involved = false;
  for (const TxOutput& out : tx.outputs) {
    output_total += Capped(out.value);
    if (out.script_pubkey == address_script) {
      net += Capped(out.value);
      involved = true;
    }
  }

  const bool coinbase = tx.IsCoinbase();
  const bool has_inputs = !tx.inputs.empty();
  // A coinbase never has a known fee, and its inputs are never looked up.
  bool all_valued = !coinbase;
  bool all_previous_found = true;
  bool spends_from_address = false;
  if (!coinbase) {
    for (const TxInput& in : tx.inputs) {
      const SpentOutputInfo spent = lookup(in.prev_txid, in.prev_index);
      // An input whose transaction is out of the look-up's reach also clears all_previous_found,
      // which the override below depends on. An input whose transaction is found but has no output
      // at that index only spoils the fee.
      if (!spent.tx_found) {
        all_valued = false;
        all_previous_found = false;
        continue;
      }
      if (!spent.output_found) {
        all_valued = false;
        continue;
      }
      input_total += Capped(spent.value);
      if (spent.script == address_script) {
        spends_from_address = true;
        involved = true;
        net -= Capped(spent.value);
      }
    }
  }
  if (!involved) return std::nullopt;

  std::string memo;
  std::string sender;
  Bytes signer;
  if (!coinbase && has_inputs) {
    memo = HistoryMemo(tx);
    signer = SignerScript(tx.inputs[0].script_sig);
    if (!signer.empty()) sender = ScriptToAddress(signer, false);
  }
  // The address signed a transaction whose spent outputs lie too far back
  // to be valued: it paid, so it is listed as sent with the usual fee.
  if (!coinbase && net > 0 && !all_previous_found && !signer.empty() && signer == address_script) net = -kMinimumFee;

  // Example: the address spends one output of 1,000,000 units, pays 300,000 elsewhere and 600,000
  // back to itself. Then net is -400,000, fee 100,000 and shown_net -300,000, so the fee is
  // reported apart from the net, while the type still follows net and reads "sent".
  const bool fee_known = spends_from_address && all_valued && input_total >= output_total;
  const Wide fee = fee_known ? input_total - output_total : 0;
  const Wide shown_net = fee_known ? net + fee : net;

  HistoryEntry e;
  // A coinbase keeps its type unless a memo label matches, but its memo is never read, so it stays
  // "coinbase".
  e.type = coinbase ? "coinbase" : net < 0 ? "sent" : "received";
  bool minimum_fee = false;
  bool endorsement = false;
  if (!memo.empty()) {
    for (const Label& l : kMemoLabels) {
      if (memo.find(l.needle) == std::string::npos || (l.vault_signed && sender != payers.vault)) continue;
      e.type = l.type;
      e.label = l.label;
      minimum_fee = l.minimum_fee;
      endorsement = e.type == "endorsement";
      break;
    }
  }
  // Sender labels apply only to incoming coins with no memo label, matched on the address that
  // signed the first input.
  if (e.label.empty() && net > 0) {
    for (const SenderLabel& l : kSenderLabels) {
      if (sender != payers.*l.address) continue;
      e.type = l.type;
      e.label = l.label;
      break;
    }
  }

  // For an endorsement, coins returning to the address count as spent: a positive net shows as
  // -100,000, and the fee falls back to the minimum unless a non-zero one was derived.
  if (endorsement) {
    e.net_units = net > 0 ? -kMinimumFee : Clamp(net);
    e.fee_units = fee_known && fee != 0 ? Clamp(fee) : kMinimumFee;
  } else {
    e.net_units = Clamp(shown_net);
    e.fee_units = Clamp(fee);
    // Stake and registration entries show the minimum fee when none could be derived.
    if (minimum_fee && (!fee_known || fee == 0)) e.fee_units = kMinimumFee;
  }
  return e;
}

std::string HistoryEntryJSON(const std::string& txid_hex, uint64_t height, const HistoryEntry& entry) {
  std::vector<std::pair<std::string, std::string>> members = {{"txid", JsonBuilder::String(txid_hex)},
                                                              {"block_height", std::to_string(height)},
                                                              {"net_murn", SignedCoinsText(entry.net_units)},
                                                              {"fee_murn", SignedCoinsText(entry.fee_units)},
                                                              {"type", JsonBuilder::String(entry.type)}};
  // No "label" key is written when no label matched.
  if (!entry.label.empty()) members.emplace_back("label", JsonBuilder::String(entry.label));
  return JsonBuilder::Object(members);
}

}  // namespace murn
