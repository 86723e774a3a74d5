/*
 * Loads the keys that endorse blocks and, on each main-loop pass, endorses the block below the tip
 * with every registered key. LoadWalletKey turns a capped first line of wallet.key into a checked
 * private key. The Endorser holds the miner key and the loaded keys; Pass picks the height, and
 * EndorseBlock skips keys that are unregistered, already on record or already used this round.
 * EndorseWith signs, funds a transaction from the key's own P2PKH coins or else the miner key's,
 * and hands it to the mempool and peers, or queues it as a RAW_OPRETURN token op when no coins
 * suffice. last_endorsed_height_ moves only when some key endorsed, so a block that got no
 * endorsement is tried again on the next pass at the same tip.
 */
#include "cli/endorsements.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "core/address.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/secret.h"
#include "core/sighash.h"
#include "core/token_op.h"
#include "node/murn_node.h"

namespace murn::cli {

namespace {

constexpr size_t PRIVATE_KEY_HEX = 64;
// 1 << 20 is 1,048,576 bytes, the most of the first line that is ever read.
constexpr uint64_t MAX_WALLET_KEY_SCAN = 1 << 20;

// The P2PKH script of the public key's Hash160; it is the miner key's fallback funding script.
Bytes OwnP2PKHScript(const Bytes33& pubkey) { return P2PKHScript(Hash160Compute(pubkey.data(), pubkey.size())); }

}  // namespace

std::optional<EndorserKey> LoadWalletKey(const std::string& path, std::ostream& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    out << "\033[90m  [validator] No wallet.key found at " << path << " — only miner.key will endorse\033[0m\n";
    return std::nullopt;
  }
  // Only the first line counts. Its length is measured, but at most a short
  // prefix is kept and at most MAX_WALLET_KEY_SCAN bytes are read, so a huge
  // or endless file costs neither memory nor time.
  std::string line;
  line.reserve(SECRET_RESERVE);
  WipeOnExit<std::string> wipe_line(line);
  uint64_t length = 0;    // characters of the first line read so far
  // Reset to 0 by any other character, so only the final run of blanks counts: "ab \r" gives
  // length 4, trailing 2, trimmed 2.
  uint64_t trailing = 0;  // blanks and carriage returns ending them
  char c = 0;
  while (length < MAX_WALLET_KEY_SCAN && file.get(c) && c != '\n') {
    ++length;
    trailing = (c == '\r' || c == ' ' || c == '\t') ? trailing + 1 : 0;
    if (line.size() < SECRET_RESERVE) line.push_back(c);
  }
  const uint64_t trimmed = length - trailing;
  // When the first line was longer than the kept prefix, the prefix is left as it is; `trimmed`
  // still counts the whole line for the message.
  if (trimmed <= line.size()) line.resize(trimmed);

  // Parsed only when exactly 64 characters remain after trimming; any other count goes straight to
  // the message with that count.
  std::optional<Bytes> bytes = trimmed == PRIVATE_KEY_HEX ? TryParseHex(line) : std::nullopt;
  if (!bytes) {
    out << "  [validator] wallet.key found but invalid (expected 64 hex chars, got " << trimmed << ")\n";
    return std::nullopt;
  }
  EndorserKey key;
  std::copy(bytes->begin(), bytes->end(), key.privkey.begin());
  // After the copy, only key.privkey holds the secret.
  Wipe(*bytes);
  if (!IsValidPrivateKey(key.privkey)) {
    Wipe(key.privkey);
    out << "  [validator] wallet.key found but invalid (not a valid private key)\n";
    return std::nullopt;
  }
  const Bytes33 pub = DerivePublicKey(key.privkey);
  key.pubkey_hex = BytesToHex(pub.data(), pub.size());
  out << "  [validator] Loaded wallet.key for endorsement signing\n";
  return key;
}

Endorser::Endorser(MurnNode& node, RealKeyPair miner_key, std::ostream& out, std::ostream& err)
    : node_(node), miner_key_(std::move(miner_key)), out_(out), err_(err) {}

Endorser::~Endorser() {
  Wipe(miner_key_.privkey);
  for (EndorserKey& k : keys_) Wipe(k.privkey);
}

void Endorser::LoadKeys(bool with_miner_key) {
  if (with_miner_key)
    keys_.push_back({miner_key_.privkey, BytesToHex(miner_key_.pubkey.data(), miner_key_.pubkey.size())});
  if (std::optional<EndorserKey> key = LoadWalletKey(node_.DataDir() + "/wallet.key", out_))
    keys_.push_back(std::move(*key));
}

void Endorser::Pass(uint64_t h) {
  // With nothing endorsed yet, first is 2, so tip 3 endorses block 2 and tip 2 endorses nothing.
  // After block 5 is endorsed at tip 6, tip 7 endorses 6. A jump from tip 6 to tip 9 endorses only
  // block 8.
  const uint64_t first = std::max<uint64_t>(last_endorsed_height_ + 1, 2);
  if (first < h) EndorseBlock(h - 1, h);
}

uint64_t Endorser::EndorseBlock(uint64_t e, uint64_t h) {
  Bytes32 block_hash{};
  try {
    block_hash = node_.Chain().GetBlock(e).GetHash();
  } catch (const std::exception& ex) {
    // The chain shrank under us; the next pass looks again.
    err_ << "  [endorse] block " << e << " unavailable: " << ex.what() << "\n";
    // last_endorsed_height_ is not touched, so the same block is retried on the next pass.
    return 0;
  }
  // Endorsements the registry already holds for block e; a key found here is not signed again.
  const std::vector<EndorsementRecord> recorded = node_.Validators().GetEndorsements(e);

  uint64_t count = 0;
  // A wallet.key that repeats the miner key signs once.
  std::vector<std::string> signed_now;
  for (const EndorserKey& key : keys_) {
    // Each key's failure is caught on its own, so the remaining keys still get their turn.
    try {
      if (!node_.Validators().IsRegistered(key.pubkey_hex)) continue;
      bool done = std::find(signed_now.begin(), signed_now.end(), key.pubkey_hex) != signed_now.end();
      for (const EndorsementRecord& r : recorded) done = done || r.pubkey_hex == key.pubkey_hex;
      if (done) continue;
      // A queued endorsement counts as well, since EndorseWith answers true for it.
      if (EndorseWith(key, e, block_hash, h)) {
        ++count;
        signed_now.push_back(key.pubkey_hex);
      }
    } catch (const std::exception& ex) {
      err_ << "  [endorse] block " << e << ": a key could not endorse: " << ex.what() << "\n";
    }
  }
  if (count > 0) {
    last_endorsed_height_ = e;
    out_ << "  [endorse] block " << e << " (" << count << " validator" << (count == 1 ? "" : "s") << ")\n";
  }
  return count;
}

bool Endorser::EndorseWith(const EndorserKey& key, uint64_t e, const Bytes32& block_hash, uint64_t h) {
  RealKeyPair pair;
  // Zero-fills the copied private key on every return, including a throw.
  WipeOnExit<Bytes32> wipe_pair(pair.privkey);
  pair.privkey = key.privkey;
  pair.pubkey = DerivePublicKey(key.privkey);
  pair.address = PubKeyToAddress(pair.pubkey, false);
  pair.testnet = false;
  const Bytes own_script = pair.GetP2PKHScript();

  const Bytes sig = Sign(key.privkey, ValidatorRegistry::BuildEndorseMessage(e, block_hash));
  const std::string payload =
      ValidatorRegistry::BuildEndorseOp(e, BytesToHex(block_hash.data(), block_hash.size()), BytesToHex(sig));
  const Bytes op_script = EndorsementScript(payload);

  Bytes funding = own_script;
  // The mempool's spent outputs are passed along with the key's own script and the fee.
  CoinSelection sel = SelectCoins(node_.Chain(), funding, 0, ENDORSEMENT_FEE, node_.TxPool().GetSpentOutputs());
  const bool have_miner_key = IsValidPrivateKey(miner_key_.privkey);
  // Only when the miner key is a valid private key, which is not the case for a run whose miner
  // key was never set.
  if (!sel.sufficient && have_miner_key) {
    // The miner key's own coins, never a --miner payout script: the miner
    // key could not sign for that one.
    funding = OwnP2PKHScript(miner_key_.pubkey);
    sel = SelectCoins(node_.Chain(), funding, 0, ENDORSEMENT_FEE, node_.TxPool().GetSpentOutputs());
  }
  // With no funds from either script, the payload is queued as a memo for the node's own next
  // block and reported as endorsed.
  if (!sel.sufficient) {
    TokenOpData op;
    op.op = "RAW_OPRETURN";
    op.memo = payload;
    node_.QueueTokenOp(op);
    return true;
  }
  // A key whose funding needs too many inputs is skipped and not counted.
  if (sel.selected.size() > MAX_ENDORSEMENT_INPUTS) {
    err_ << "  [endorse] block " << e << ": funding needs " << sel.selected.size()
         << " inputs (at most 255); key skipped\n";
    return false;
  }

  // Whoever owns the funding script signs.
  const bool miner_pays = funding != own_script;
  const Transaction tx = BuildEndorsementTx(sel, funding, miner_pays ? miner_key_ : pair, op_script);
  // A rejected transaction is neither counted nor broadcast.
  if (node_.TxPool().Add(tx, ENDORSEMENT_FEE, static_cast<uint32_t>(h), node_.Chain()) != Mempool::Accepted)
    return false;
  // Without a peer server the transaction stays only in the mempool.
  if (net::NodeServer* p2p = node_.PeerServer()) p2p->BroadcastTransaction(tx);
  return true;
}

}  // namespace murn::cli
