// How one confirmed transaction reads in an address's statement: the net
// change of the address's coins, the fee, a type and a label. A pure
// function of the transaction, the address's script and a look-up of the
// outputs its inputs spend.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/constants.h"
#include "core/transaction.h"

namespace murn {

// What the look-up knows of one spent outpoint.
struct SpentOutputInfo {
  bool tx_found = false;      // the spending input's transaction is within reach
  bool output_found = false;  // and it has an output at that index
  uint64_t value = 0;
  Bytes script;
};
using SpentOutputLookup = std::function<SpentOutputInfo(const Bytes32& txid, uint32_t vout)>;

struct HistoryEntry {
  int64_t net_units = 0;  // "net_murn"
  int64_t fee_units = 0;  // "fee_murn"
  std::string type;
  std::string label;  // empty: no "label" key
};

// The payers whose signature on the first input labels a payment.
struct HistoryPayers {
  std::string vault = VAULT_ADDRESS;
  std::string pool = POOL_ADDRESS;
  std::string endorsement_pool = ENDORSEMENT_POOL_ADDRESS;
};

// Nothing when the transaction neither pays the address nor spends its
// coins.
std::optional<HistoryEntry> ClassifyHistoryTx(const Transaction& tx, const Bytes& address_script,
                                              const SpentOutputLookup& lookup, const HistoryPayers& payers = {});

// The heights a statement lists, both included, and the lowest height whose
// transactions can value a spent output.
struct HistoryWindow {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t reach_lo = 0;
};
inline constexpr uint64_t HISTORY_WINDOW_BLOCKS = 5'001;
inline constexpr uint64_t HISTORY_LOOK_BACK_BLOCKS = 500;

// From the tip and the optional first and last height texts, digits only
// (std::invalid_argument "Invalid height" otherwise). At most the newest
// 5,001 blocks of the range.
HistoryWindow ComputeHistoryWindow(uint64_t tip, const std::string* first, const std::string* last);

// {"txid":…,"block_height":…,"net_murn":…,"fee_murn":…,"type":…[,"label":…]}
std::string HistoryEntryJSON(const std::string& txid_hex, uint64_t height, const HistoryEntry& entry);

// The data of the first OP_RETURN output longer than 2 bytes (direct,
// 0x4c or 0x4d push); empty when that output carries none.
std::string HistoryMemo(const Transaction& tx);

}  // namespace murn
