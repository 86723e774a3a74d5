// submitblock's reading of its parameter: the pairwise hex conversion and
// the block decoder behind it, on arbitrary text. A conversion failure is
// the method's "stoi" answer; anything else that escapes is a fault, and a
// decoded block re-encodes to bytes that decode to the same block.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "core/block.h"
#include "rpc/block_template.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  murn::Bytes bytes;
  try {
    bytes = murn::DecodeSubmittedHex(text);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  if (bytes.size() != text.size() / 2) std::abort();
  murn::Block block;
  const size_t used = murn::Block::Deserialize(bytes, 0, block);
  if (used == 0) return 0;
  if (used > bytes.size()) std::abort();
  murn::Block back;
  const murn::Bytes again = block.Serialize();
  if (murn::Block::Deserialize(again, 0, back) != again.size()) std::abort();
  if (!(back.header == block.header) || back.transactions != block.transactions) std::abort();
  return 0;
}
