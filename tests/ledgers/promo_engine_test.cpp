/*
 * Tests PromoEngine: ActivatePromo checks the multiplier, duration, vault minimum, cost cap and
 * cooldown, then returns either the cost in mrn as a decimal string or an "error:" text. Each
 * accepted promotion is appended to promos_ with the next id, and nothing is stored on refusal.
 * MultiplierAt and ToJSON then report the state at a given height. The constructor can take a
 * clock returning milliseconds, which sets created_time.
 */
#include "ledgers/promo_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murn {
namespace {

// 100,000,000,000 mrn: large enough that the 12% cap does not bind in the tests that use it.
constexpr uint64_t kVault = 100'000'000'000;

// The rows show which check wins when several fail. -inf with zero duration and zero vault still
// reports the multiplier, and duration 1441 with zero vault reports the duration.
TEST(PromoEngineTest, RefusalTextsInOrder) {
  PromoEngine e([] { return int64_t{1'700'000'000'000}; });
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double m;
    uint64_t duration;
    uint64_t vault;
    const char* answer;
  } cases[] = {
      {0.99, 100, kVault, "error:multiplier must be 1.0\xE2\x80\x93" "2.000000"},
      {2.0001, 100, kVault, "error:multiplier must be 1.0\xE2\x80\x93" "2.000000"},
      {nan, 100, kVault, "error:multiplier must be 1.0\xE2\x80\x93" "2.000000"},
      {inf, 100, kVault, "error:multiplier must be 1.0\xE2\x80\x93" "2.000000"},
      {-inf, 0, 0, "error:multiplier must be 1.0\xE2\x80\x93" "2.000000"},
      {1.5, 0, kVault, "error:duration must be 1\xE2\x80\x93" "1440 blocks (max 1 day)"},
      {1.5, 1441, 0, "error:duration must be 1\xE2\x80\x93" "1440 blocks (max 1 day)"},
      {1.5, 100, 499'999'999, "error:vault balance below minimum (5 MURN required)"},
      {1.5, 100, 79'274'479'166, "error:promo cost (9512937500 mrn) exceeds 12.000000% of vault (9512937499 mrn max)"},
  };
  for (const auto& c : cases) EXPECT_EQ(e.ActivatePromo("x", 100, c.duration, c.m, c.vault, "a"), c.answer) << c.m;
  EXPECT_TRUE(e.promos_.empty());
  // After only refusals, the JSON shows the base multiplier 1.0000 and an empty list.
  EXPECT_EQ(e.ToJSON(0), "{\"current_multiplier\":1.0000,\"promos\":[]}");
}

// The results fit cost = duration × trunc(B × (m − 1)), where the 2.0-for-one-block answer gives B
// = 190,258,751. For 1.5: trunc(95,129,375.5) × 100 = 9,512,937,500; multiplying before truncating
// would give ...550.
TEST(PromoEngineTest, CostTruncatesPerBlockThenMultiplies) {
  EXPECT_EQ(PromoCost(100, 1.5), 9'512'937'500u);  // not 9,512,937,550
  EXPECT_EQ(PromoCost(63, 1.1), 1'198'630'125u);
  // 12% truncated: 79,274,479,167 × 0.12 = 9,512,937,500.04, which becomes 9,512,937,500.
  EXPECT_EQ(PromoCap(79'274'479'167), 9'512'937'500u);
  EXPECT_EQ(PromoCap(79'274'479'166), 9'512'937'499u);
  EXPECT_EQ(PromoCap(10'000'000'000), 1'200'000'000u);

  PromoEngine e;
  // On success the cost is returned as a decimal string. The end is start + duration (100 + 100 =
  // 200), and ids start at 1.
  EXPECT_EQ(e.ActivatePromo("x", 100, 100, 1.5, 79'274'479'167, "alice"), "9512937500");
  ASSERT_EQ(e.promos_.size(), 1u);
  const PromoPeriod& p = e.promos_[0];
  EXPECT_EQ(p.id, 1u);
  EXPECT_EQ(p.end_height, 200u);
  EXPECT_EQ(p.cost, 9'512'937'500u);
  EXPECT_EQ(p.activated_by, "alice");
  EXPECT_TRUE(p.active);

  // Exactly 1.0 and 2.0 are accepted; 1.0 costs nothing.
  PromoEngine f;
  // Both bounds are inclusive: multiplier 1.0 and 2.0, and 1440 blocks as the longest duration.
  EXPECT_EQ(f.ActivatePromo("one", 0, 1440, 1.0, kVault, "a"), "0");
  EXPECT_EQ(f.ActivatePromo("two", 100'000, 1, 2.0, kVault, "a"), "190258751");
}

TEST(PromoEngineTest, CooldownNamesTheEarlierPromotion) {
  PromoEngine e;
  // Cost is 100 × trunc(190,258,751 × 0.2) = 100 × 38,051,750.
  ASSERT_EQ(e.ActivatePromo("first", 900, 100, 1.2, kVault, "a"), std::to_string(100 * uint64_t{38'051'750}));
  // The first promotion ends at 1000, so a start is allowed only from 1000 + 43,200 = 44,200;
  // 44,199 is one block short.
  EXPECT_EQ(e.ActivatePromo("second", 44'199, 10, 1.2, kVault, "a"),
            "error:cooldown \xE2\x80\x94 must wait 43200 blocks after previous promo (id=1)");
  // A later start before the earlier promotion is refused as well.
  EXPECT_EQ(e.ActivatePromo("second", 0, 10, 1.2, kVault, "a"),
            "error:cooldown \xE2\x80\x94 must wait 43200 blocks after previous promo (id=1)");
  EXPECT_EQ(e.ActivatePromo("second", 44'200, 10, 1.2, kVault, "a"), std::to_string(10 * uint64_t{38'051'750}));
  ASSERT_EQ(e.promos_.size(), 2u);
  EXPECT_EQ(e.promos_[1].id, 2u);
  // Stored promotions never overlap.
  EXPECT_GE(e.promos_[1].start_height, e.promos_[0].end_height + PROMO_COOLDOWN_BLOCKS);
  // A start near the top of the range neither wraps the end nor the test.
  const uint64_t top = std::numeric_limits<uint64_t>::max() - 5;
  EXPECT_EQ(e.ActivatePromo("late", top, 10, 1.2, kVault, "a"), std::to_string(10 * uint64_t{38'051'750}));
  EXPECT_EQ(e.promos_.back().end_height, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(e.ActivatePromo("later", top + 1, 1, 1.2, kVault, "a").rfind("error:cooldown", 0), 0u);
}

TEST(PromoEngineTest, JsonAtHeights) {
  // The clock gives milliseconds; created_time keeps 1,700,000,000,123 / 1000 = 1,700,000,000
  // seconds.
  PromoEngine e([] { return int64_t{1'700'000'000'123}; });
  ASSERT_EQ(e.ActivatePromo("x", 100, 100, 1.5, kVault, "a"), "9512937500");
  EXPECT_EQ(e.promos_[0].created_time, 1'700'000'000);
  // Before the start the current multiplier is still 1.0, the promotion is listed as active, and
  // blocks_left counts to the end: 200 − 50 = 150.
  EXPECT_EQ(e.ToJSON(50),
            "{\"current_multiplier\":1.0000,\"promos\":[{\"id\":1,\"name\":\"x\",\"start\":100,\"end\":200,"
            "\"multiplier\":1.5000,\"active\":true,\"blocks_left\":150}]}");
  EXPECT_EQ(e.ToJSON(150),
            "{\"current_multiplier\":1.5000,\"promos\":[{\"id\":1,\"name\":\"x\",\"start\":100,\"end\":200,"
            "\"multiplier\":1.5000,\"active\":true,\"blocks_left\":50}]}");
  // The end height is exclusive: at 200 the promotion is inactive with 0 left, and MultiplierAt
  // falls back to 1.0.
  EXPECT_EQ(e.ToJSON(200),
            "{\"current_multiplier\":1.0000,\"promos\":[{\"id\":1,\"name\":\"x\",\"start\":100,\"end\":200,"
            "\"multiplier\":1.5000,\"active\":false,\"blocks_left\":0}]}");
  EXPECT_DOUBLE_EQ(e.MultiplierAt(100), 1.5);
  EXPECT_DOUBLE_EQ(e.MultiplierAt(199), 1.5);
  EXPECT_DOUBLE_EQ(e.MultiplierAt(200), 1.0);

  PromoEngine q;
  // The name holds a quote, a 0x01 byte and an embedded NUL; the JSON must escape all three.
  ASSERT_EQ(q.ActivatePromo(std::string("a\"b\x01\0c", 6), 0, 1, 1.0, kVault, "a"), "0");
  EXPECT_NE(q.ToJSON(0).find("\"name\":\"a\\\"b\\u0001\\u0000c\""), std::string::npos);
}

}  // namespace
}  // namespace murn
