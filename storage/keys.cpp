/*
 * Builds the string keys of the blocks, utxo and index databases by joining a prefix from keys.h
 * with hex or decimal text, so writers and readers share one spelling of each key. It also encodes
 * and decodes the stored value of an unspent output.
 */
#include "storage/keys.h"

#include "core/decimal.h"
#include "core/hex.h"
#include "core/transaction.h"

namespace murn::db {

namespace {
std::string Join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}
}  // namespace

std::string BlockKey(const Bytes32& hash) { return Join(kBlockPrefix, HashToHex(hash)); }
std::string BlockKey(std::string_view hash_hex) { return Join(kBlockPrefix, hash_hex); }

std::string UtxoKey(const Bytes32& txid, uint32_t index) {
  return Join(kUtxoPrefix, UTXOKey(txid, index));
}

std::string BlockHeightKey(std::string_view hash_hex) { return Join("idx:", hash_hex, ":height"); }
std::string BlockBitsKey(std::string_view hash_hex) { return Join("idx:", hash_hex, ":bits"); }
std::string HeightIndexKey(uint64_t height) { return Join(kHeightIndexPrefix, FormatU64(height)); }
std::string MinerCountKey(const Bytes& script) { return Join(kMinerCountPrefix, BytesToHex(script)); }

std::string FormatU64(uint64_t v) { return std::to_string(v); }

std::optional<uint64_t> ParseU64Strict(std::string_view text) {
  // Twenty digits is the length of the largest 64-bit value, so longer text is refused before
  // parsing; the rest of the check is left to ParseDecimal.
  if (text.size() > 20) return std::nullopt;
  return ParseDecimal(text);
}

bool IsHashHex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // Uppercase hex is refused, matching the lowercase form in which hashes are stored.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string EncodeUtxoValue(uint64_t value, const Bytes& script_pubkey) {
  std::string out;
  out.reserve(9 + script_pubkey.size());
  // The value is written least significant byte first.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  // Only the low 8 bits of the length are kept. A 25-byte script stores 25 (34 bytes in all),
  // while a 300-byte script stores 44.
  out.push_back(static_cast<char>(script_pubkey.size() & 0xff));
  out.append(script_pubkey.begin(), script_pubkey.end());
  return out;
}

std::optional<UtxoValue> DecodeUtxoValue(std::string_view bytes) {
  ByteReader r(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  UtxoValue out;
  uint8_t len_mod = 0;
  if (!r.ReadU64LE(out.value) || !r.ReadU8(len_mod)) return std::nullopt;
  // Because the check is modulo 256, scripts longer than 255 bytes still decode; fewer than 9
  // bytes fail at the reads above.
  if ((r.Remaining() & 0xff) != len_mod) return std::nullopt;
  r.ReadBytes(out.script_pubkey, r.Remaining());
  return out;
}

}  // namespace murn::db
