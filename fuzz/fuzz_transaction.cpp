// Transaction decoding of arbitrary bytes at an arbitrary offset: nothing
// crashes or allocates past the input, and a decoded transaction re-encodes
// to bytes that decode to an equal transaction with the same id.
#include <cstdint>
#include <cstdlib>

#include "core/hash.h"
#include "core/transaction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t offset = data[0] % 8;  // the first byte picks the offset into the rest
  const uint8_t* body = data + 1;
  size_t body_size = size - 1;

  murn::Transaction tx;
  size_t used = murn::Transaction::Deserialize(body, body_size, offset, tx);
  if (used == 0) return 0;
  if (offset + used > body_size) std::abort();

  murn::Bytes again = tx.Serialize();
  if (again.size() > used) std::abort();  // re-encoding only ever shortens prefixes
  murn::Transaction back;
  if (murn::Transaction::Deserialize(again, 0, back) != again.size()) std::abort();
  if (!(back == tx)) std::abort();
  if (back.GetTxID() != tx.GetTxID() || tx.GetTxID() != murn::Hash256d(again)) std::abort();
  tx.IsValid();
  tx.TotalOutput();
  tx.IsCoinbase();
  return 0;
}
