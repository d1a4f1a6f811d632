#include "numbers/primitives.h"

#include <gtest/gtest.h>

#include "numbers/conversion_test_util.h"

namespace {

// The corrections of the division by a reciprocal are rare for the operands the
// conversions pass; random low words reach both.
TEST(Primitives, DivideByReciprocalIsTheExactQuotient) {
  SampleRandom random{128};
  for (int i = 0; i < 1000000; ++i) {
    uint64_t d = random.Next() | uint64_t{1} << 63;
    if (i % 4 == 0) d = 0xA000000000000000ULL;
    uint64_t u1 = random.Next() % d;
    if (i % 8 == 1) u1 = d - 1 - random.Below(3);
    uint64_t u0 = random.Next();
    uint64_t r;
    uint64_t q = DivideByReciprocal(u1, u0, d, Reciprocal(d), &r);
    UInt128 n = Make128(u1, u0);
    ASSERT_EQ(q, static_cast<uint64_t>(n / d)) << std::hex << u1 << " " << u0 << " / " << d;
    ASSERT_EQ(r, static_cast<uint64_t>(n % d)) << std::hex << u1 << " " << u0 << " / " << d;
  }
}

TEST(Primitives, Divide128By64IsTheExactQuotient) {
  SampleRandom random{129};
  for (int i = 0; i < 100000; ++i) {
    uint64_t d = random.Next() >> random.Below(64);
    if (d == 0) d = 1;
    uint64_t hi = random.Next() % d;
    uint64_t lo = random.Next();
    uint64_t r;
    uint64_t q = Divide128By64(Make128(hi, lo), d, &r);
    UInt128 n = Make128(hi, lo);
    ASSERT_EQ(q, static_cast<uint64_t>(n / d)) << std::hex << hi << " " << lo << " / " << d;
    ASSERT_EQ(r, static_cast<uint64_t>(n % d)) << std::hex << hi << " " << lo << " / " << d;
  }
}

// Each row: the kept bits' last bit, the discarded part as a remainder of a
// divisor and as the fraction words both helpers must agree on.
TEST(Primitives, NearestEvenRoundingOfEveryKindOfRest) {
  const uint64_t d = 0xA000000000000000u;   // ten, as the cached power has it
  struct {
    const char* Name;
    uint64_t Kept, Remainder;
    uint64_t Fraction;    // RemainderFraction's word
    uint64_t Up;          // for kept
  } const cases[] = {
      {"exact, even", 6, 0, 0, 0},
      {"exact, odd", 7, 0, 0, 0},
      {"just above nothing", 7, 1, 1, 0},
      {"just below half, odd", 7, d / 2 - 1, 1, 0},
      {"half, even", 6, d / 2, HalfUnit, 0},
      {"half, odd", 7, d / 2, HalfUnit, 1},
      {"just above half, even", 6, d / 2 + 1, 0xC000000000000000u, 1},
      {"largest remainder", 6, d - 1, 0xC000000000000000u, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(RemainderFraction(c.Remainder, d), c.Fraction);
    EXPECT_EQ(RemainderRoundsUp(c.Kept, c.Remainder, d), c.Up);
    EXPECT_EQ(FractionRoundsUp(c.Kept, c.Fraction), c.Up);
  }
  EXPECT_EQ(FractionRoundsUp(6, HalfUnit + 1), 1u);
  EXPECT_EQ(FractionRoundsUp(7, HalfUnit - 1), 0u);
}

}  // namespace
