// Stored unspent-output values and decimal texts from disk: the decoders
// never crash, and whatever they accept encodes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "storage/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto v = murn::db::DecodeUtxoValue(bytes)) {
    if (murn::db::EncodeUtxoValue(v->value, v->script_pubkey) != bytes) std::abort();
  }
  if (auto n = murn::db::ParseU64Strict(bytes)) {
    // Leading zeros are accepted, so compare without them.
    size_t first = bytes.find_first_not_of('0');
    std::string digits = first == std::string::npos ? "0" : bytes.substr(first);
    if (murn::db::FormatU64(*n) != digits) std::abort();
  }
  murn::db::IsHashHex(bytes);
  return 0;
}
