// What the on-chain ledgers share: the OP_RETURN payload rule, the field
// split, the strict number reader and the proof that ties an operation to
// the addresses whose keys signed the carrying transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/transaction.h"

namespace murn {

inline constexpr uint8_t OP_RETURN = 0x6a;
inline constexpr uint8_t OP_PUSHDATA1 = 0x4c;
inline constexpr uint8_t OP_PUSHDATA2 = 0x4d;

// The first data push of an OP_RETURN script (direct, PUSHDATA1 or
// PUSHDATA2); empty when the script is no OP_RETURN, the push is of another
// kind or it runs past the end. Bytes behind the push are ignored.
std::string ExtractOpReturnPayload(const Bytes& script);

// Cuts at every "|" like repeated getline: "a||b" gives 3 fields, "a|" 1,
// "|" one empty field and "" none.
std::vector<std::string> SplitOpFields(std::string_view text);

// True when `text` begins with `prefix`, byte for byte.
inline bool HasOpPrefix(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Key hashes proven by the inputs of `tx`, in input order. An input proves
// Hash160(key) when it spends a real outpoint and its unlocking script is
// <k> <signature ‖ type> 21 <key> with a signature of that key over the
// input's digest for the key's own P2PKH script. Null inputs (coinbases and
// token carriers) prove nobody; a signature copied from another transaction
// fails because the digest commits to the outputs.
std::vector<Bytes20> ProvenSenderHashes(const Transaction& tx);

// While one is alive, ProvenSenderHashes on the same thread checks the
// shape and the key of each input but not its signature. Only for feeding
// blocks whose spends the chain has verified already, or that it loads
// unchecked by choice (the node's own stored blocks on replay): a verified
// spending input of that shape always carries a valid signature of that key
// over that digest, so the answer is the same.
class TrustedInputSignatures {
 public:
  TrustedInputSignatures();
  ~TrustedInputSignatures();
  TrustedInputSignatures(const TrustedInputSignatures&) = delete;
  TrustedInputSignatures& operator=(const TrustedInputSignatures&) = delete;
  static bool Active();
};

// The 20-byte key hash inside the address's P2PKH script, or nothing for an
// address that does not decode to one.
std::optional<Bytes20> AddressKeyHash(std::string_view address);

// Whether ProvenSenderHashes(tx) would hold the address's key hash; only
// the inputs that name that key have their signature checked.
bool TxProvesAddress(const Transaction& tx, std::string_view address);

// True when the address's key hash is among `proven`.
bool AddressIsProven(const std::vector<Bytes20>& proven, std::string_view address);

// Proven senders of one transaction, computed on first use only, so
// transactions that carry no operation of a ledger cost no signature check.
class LazyProvenSenders {
 public:
  explicit LazyProvenSenders(const Transaction& tx) : tx_(tx) {}
  const std::vector<Bytes20>& Get() {
    if (!done_) {
      hashes_ = ProvenSenderHashes(tx_);
      done_ = true;
    }
    return hashes_;
  }

 private:
  const Transaction& tx_;
  bool done_ = false;
  std::vector<Bytes20> hashes_;
};

}  // namespace murn
