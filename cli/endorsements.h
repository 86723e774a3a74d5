// Validator endorsements of the block below the tip, signed with the node's
// registered keys (the miner key and an optional "wallet.key") and published
// as fee-paying transactions, or queued for the node's own next block when
// no coins can pay the fee.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "chain/coin_selection.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/transaction.h"

namespace murn {
class MurnNode;
}  // namespace murn

namespace murn::cli {

// Fee every endorsement transaction pays.
inline constexpr uint64_t ENDORSEMENT_FEE = 100'000;
// A transaction's input count is one byte wide.
inline constexpr size_t MAX_ENDORSEMENT_INPUTS = 255;

struct EndorserKey {
  Bytes32 privkey{};
  std::string pubkey_hex;  // 66 lowercase hex digits
};

// 0x6a and one push of the payload: a length byte up to 75 bytes, else 0x4c
// and a length byte. Throws std::length_error past 255 bytes.
Bytes EndorsementScript(const std::string& payload);

// Version 1; one input per selected coin, in order, sequence 0xFFFFFFFF;
// the change to `funding_script` first when non-zero, then the zero-value
// `op_return_script`; lock time 0. Every input is signed by `signer`, which
// must own `funding_script`. Throws std::invalid_argument for more than 255
// inputs or an insufficient selection.
Transaction BuildEndorsementTx(const CoinSelection& selection, const Bytes& funding_script,
                               const RealKeyPair& signer, const Bytes& op_return_script);

// Reads the first line of `path` as a private key in hex. Prints one of the
// loader's lines to `out`; the key when it is usable.
std::optional<EndorserKey> LoadWalletKey(const std::string& path, std::ostream& out);

class Endorser {
 public:
  // `miner_key`: the miner's key as set up for this run (payout script
  // possibly overridden); its own P2PKH script is the second funding source.
  Endorser(MurnNode& node, RealKeyPair miner_key, std::ostream& out, std::ostream& err);
  // Zero-fills the private keys it holds.
  ~Endorser();
  Endorser(const Endorser&) = delete;
  Endorser& operator=(const Endorser&) = delete;

  // The miner key (when `with_miner_key`), then data directory + "/wallet.key".
  void LoadKeys(bool with_miner_key);
  void AddKey(EndorserKey key) { keys_.push_back(std::move(key)); }
  const std::vector<EndorserKey>& keys() const { return keys_; }

  // Endorses block h − 1 when no later block has been endorsed and h − 1 ≥ 2.
  void Pass(uint64_t h);
  // Signs and publishes (or queues) the endorsements of block e on tip
  // height h; answers how many keys endorsed it.
  uint64_t EndorseBlock(uint64_t e, uint64_t h);

  uint64_t last_endorsed_height() const { return last_endorsed_height_; }

 private:
  // One key's endorsement; true when it was published or queued.
  bool EndorseWith(const EndorserKey& key, uint64_t e, const Bytes32& block_hash, uint64_t h);

  MurnNode& node_;
  RealKeyPair miner_key_;
  std::ostream& out_;
  std::ostream& err_;
  std::vector<EndorserKey> keys_;
  uint64_t last_endorsed_height_ = 0;
};

}  // namespace murn::cli
