// Address and script conversions on arbitrary input: nothing crashes, every
// script answered is the exact P2PKH form, and conversions round-trip.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/address.h"
#include "core/base58.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  murn::Bytes script = murn::AddressToScript(text);
  if (!script.empty()) {
    if (!murn::IsP2PKHScript(script)) std::abort();
    uint8_t version = 0;
    murn::Bytes payload;
    if (!murn::Base58CheckDecode(text, version, payload)) std::abort();
    if (version == 0x32 && murn::ScriptToAddress(script, false) != text) std::abort();
    if (version == 0x6F && murn::ScriptToAddress(script, true) != text) std::abort();
  }

  murn::Bytes bytes(data, data + size);
  for (bool testnet : {false, true}) {
    std::string address = murn::ScriptToAddress(bytes, testnet);
    if (address.empty() != !murn::IsP2PKHScript(bytes)) std::abort();
    if (!address.empty() && murn::AddressToScript(address) != bytes) std::abort();
  }
  return 0;
}
