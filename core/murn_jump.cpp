// Jump-ahead for the generator. Its state update is linear over GF(2), so
// 2,048 steps are one 256x256 bit matrix, applied here four bits at a time.
#include "core/murn_hash_detail.h"
#include "core/murn_program.h"

namespace murn::mining::detail {
namespace {

// One generator step on a bare state: the generator's own update, output unused.
void StepState(uint64_t s[4]) {
  Xoshiro256 g(s);
  g.Next();
  for (int i = 0; i < 4; ++i) s[i] = g.s[i];
}

struct JumpTable {
  // rows[n][v]: the image of the state whose bits 4n .. 4n+3 are v and all
  // other bits zero.
  uint64_t rows[64][16][4];

  JumpTable() {
    uint64_t column[256][4];
    for (int bit = 0; bit < 256; ++bit) {
      uint64_t s[4] = {};
      s[bit / 64] = uint64_t{1} << (bit % 64);
      for (uint32_t k = 0; k < kSegmentLength; ++k) StepState(s);
      for (int w = 0; w < 4; ++w) column[bit][w] = s[w];
    }
    for (int n = 0; n < 64; ++n)
      for (int v = 0; v < 16; ++v)
        for (int w = 0; w < 4; ++w) {
          uint64_t acc = 0;
          for (int b = 0; b < 4; ++b)
            if (v >> b & 1) acc ^= column[4 * n + b][w];
          rows[n][v][w] = acc;
        }
  }
};

const JumpTable& Table() {
  static const JumpTable table;
  return table;
}

}  // namespace

void JumpSegment(const uint64_t in[4], uint64_t out[4]) {
  const JumpTable& t = Table();
  uint64_t acc[4] = {};
  for (int n = 0; n < 64; ++n) {
    const uint64_t* row = t.rows[n][(in[n / 16] >> (4 * (n % 16))) & 15];
    for (int w = 0; w < 4; ++w) acc[w] ^= row[w];
  }
  for (int w = 0; w < 4; ++w) out[w] = acc[w];
}

}  // namespace murn::mining::detail
