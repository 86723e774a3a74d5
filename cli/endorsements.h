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

#include "chain/op_return_tx.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/transaction.h"

namespace murn {
class MurnNode;
}  // namespace murn

namespace murn::cli {

struct EndorserKey {
  Bytes32 privkey{};
  std::string pubkey_hex;  // 66 lowercase hex digits
};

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
