// Runs in its own executable, whose global operator new counts allocations
// (counting_new.cpp).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/murn_hash.h"

#include "core/alloc/counting_new.h"

namespace murn::mining {
namespace {

// Counts allocations made by hashing on a fresh thread: the first hash may
// set up the thread's working memory, later ones allocate nothing.
TEST(MurnHashAllocation, NoneAfterWarmUp) {
  uint8_t header[80] = {7};
  const std::vector<uint8_t> input(33, 0x42);
  long warm_up = -1, after = -1;
  std::thread worker([&] {
    MurnDigest out[5];
    long start = murn::test::AllocationCount();
    out[0] = MurnHash(header, sizeof header);
    warm_up = murn::test::AllocationCount() - start;

    start = murn::test::AllocationCount();
    for (int k = 0; k < 4; ++k) {
      header[0] = static_cast<uint8_t>(k);
      out[1] = MurnHash(header, sizeof header);
      out[2] = MurnHash(input);
      MurnHashNonces(header, 0xFFFFFFFEu, 3, out + 2);
    }
    after = murn::test::AllocationCount() - start;
  });
  worker.join();
  EXPECT_EQ(warm_up, 1) << "the thread's working memory, once";
  EXPECT_EQ(after, 0);
}

}  // namespace
}  // namespace murn::mining
