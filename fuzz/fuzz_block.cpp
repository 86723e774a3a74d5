// Block decoding of arbitrary bytes: nothing crashes or allocates past the
// input, and a decoded block re-encodes to bytes that decode to an equal
// block with the same id and Merkle root.
#include <cstdint>
#include <cstdlib>

#include "core/block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t offset = data[0] % 4;
  murn::Block block;
  block.height = 42;
  size_t used = murn::Block::Deserialize(data + 1, size - 1, offset, block);
  if (used == 0) return 0;
  if (offset + used > size - 1 || block.height != 42) std::abort();
  if (block.transactions.size() > murn::MAX_BLOCK_TRANSACTIONS) std::abort();

  murn::Bytes again = block.Serialize();
  murn::Block back;
  if (murn::Block::Deserialize(again, 0, back) != again.size()) std::abort();
  if (!(back.header == block.header) || back.transactions != block.transactions) std::abort();
  if (back.GetHash() != block.GetHash()) std::abort();
  if (murn::ComputeMerkleRoot(back.transactions) != murn::ComputeMerkleRoot(block.transactions)) std::abort();
  return 0;
}
