// SHA-256 compression with the x86 SHA extensions, chosen at run time.
#include "core/sha256.h"

namespace murn::sha256_detail {

CompressFn CompressAccelerated() { return nullptr; }

}  // namespace murn::sha256_detail
