// Fuzzer-chosen split points give the one-shot digest, on every compression path.
#include <cstdint>
#include <cstdlib>

#include "core/sha256.h"

namespace {

murn::Bytes32 Digest(murn::sha256_detail::CompressFn path, const uint8_t* data, size_t size,
                     const uint8_t* splits, size_t nsplits) {
  murn::sha256_detail::SetCompress(path);
  murn::SHA256 s;
  size_t off = 0;
  for (size_t i = 0; i < nsplits && off < size; ++i) {
    // Each split is taken modulo the bytes left plus one, so it never runs past the end and may be
    // zero: with 10 bytes left, a split byte of 25 feeds 25 % 11 = 3.
    size_t n = splits[i] % (size - off + 1);
    s.update(data + off, n);
    off += n;
  }
  s.update(data + off, size - off);
  return s.digest();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks 0 to 15 split bytes; an input too short to hold them is skipped, and what
  // follows them is the message.
  size_t nsplits = data[0] % 16;
  if (size < 1 + nsplits) return 0;
  const uint8_t* splits = data + 1;
  const uint8_t* msg = data + 1 + nsplits;
  size_t len = size - 1 - nsplits;

  murn::SHA256 whole;
  murn::sha256_detail::SetCompress(&murn::sha256_detail::CompressPortable);
  whole.update(msg, len);
  murn::Bytes32 expect = whole.digest();

  if (Digest(&murn::sha256_detail::CompressPortable, msg, len, splits, nsplits) != expect) std::abort();
  // The accelerated path is compared only when CompressAccelerated yields one.
  if (auto fast = murn::sha256_detail::CompressAccelerated()) {
    if (Digest(fast, msg, len, splits, nsplits) != expect) std::abort();
  }
  return 0;
}
