// Token-operation text from a block: decoding never crashes, and an operation
// that passes the queue's checks is stable after one encode/decode cycle.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/token_op.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto op = murn::DecodeTokenOp(text);
  if (!op) return 0;
  if (!murn::TokenAmountUnits(op->amount)) std::abort();  // decode never answers an unusable amount
  // A raw payload encodes to its memo, which is not token-operation text.
  if (op->op == "RAW_OPRETURN" || !murn::CheckTokenOp(*op).empty()) return 0;
  std::string once = murn::EncodeTokenOp(*op);
  auto again = murn::DecodeTokenOp(once);
  if (!again) std::abort();
  if (murn::EncodeTokenOp(*again) != once) std::abort();
  if (murn::TokenAmountUnits(again->amount) != murn::TokenAmountUnits(op->amount)) std::abort();
  return 0;
}
