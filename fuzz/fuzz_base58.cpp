// Decoders and parsers on arbitrary text: nothing crashes, and a successful
// check-decode re-encodes to the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/base58.h"
#include "core/hex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;  // decoding is quadratic by design; callers cap lengths
  std::string text(reinterpret_cast<const char*>(data), size);
  murn::Base58Decode(text);
  uint8_t version = 0;
  murn::Bytes payload;
  if (murn::Base58CheckDecode(text, version, payload)) {
    if (murn::Base58CheckEncode(version, payload) != text) std::abort();
  }
  murn::HexToHash(text);
  if (auto bytes = murn::TryParseHex(text)) {
    if (murn::BytesToHex(*bytes).size() != text.size()) std::abort();
  }
  murn::TryParseHash(text);
  return 0;
}
