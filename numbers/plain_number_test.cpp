// The quotient shortcut of the plain readings against the steps it stands
// for. (The readings themselves are held against the steps in
// number_text_test.cpp.)
#include "numbers/plain_number.h"

#include <gtest/gtest.h>

#include "numbers/conversion_test_util.h"

namespace {

// The word of the steps: RoundedQuotient and RoundedReal48Word behind
// ScaledIntegerToReal48's range test, or 0 where that test refuses.
uint64_t StepsWord(uint64_t a, int f, bool negative) {
  Unpacked q = ScaleByCachedPower(UnpackInteger(a), -f);
  int exponent = q.Exponent + 129;
  if (exponent <= 0 || exponent >= 255) return 0;
  return RoundedReal48Word(q.Significand, exponent, negative);
}

uint64_t WordOf(const Real48& r) {
  uint64_t w = 0;
  for (int i = 5; i >= 0; --i) w = w << 8 | r.Bytes[i];
  return w;
}

class PlainQuotient : public EachBackEnd {};

// Integers of every length over every cached power, and integers next to
// a tie at the 40th bit: for a 64-bit q whose low 24 bits are 2^23, A =
// q * 10^f / 2^L (10^f below 2^L, from 2^(L-1)) has the quotient A / 10^f
// within 2 units of the 64th bit of q / 2^L, and each step of A moves it by
// 1 to 2 units, so the A around it give quotients on both sides of the tie
// and on it. Every word the shortcut gives is the steps' and the back
// end's division stored by ExtendedToReal48; within the range, the
// refusals stay few.
TEST_P(PlainQuotient, SameWordAsTheSteps) {
  SampleRandom random{127};
  int refused = 0;
  int count = 0;
  auto check = [&](uint64_t a, int f, bool negative) {
    if (a == 0) return;
    uint64_t steps = StepsWord(a, f, negative);
    count += steps != 0;
    Real48 fast;
    if (!QuotientToReal48(UnpackInteger(a), f, negative, &fast)) {
      refused += steps != 0;   // beside a tie, not outside the range
      return;
    }
    ASSERT_EQ(WordOf(fast), steps) << a << " / 10^" << f;
    Extended quotient = ExtDiv(PackUnpacked(UnpackInteger(a), negative), PowerOfTen(f));
    ClearExtendedFlags();
    ASSERT_EQ(Hex(ExtendedToReal48(quotient, CallSite::ReadLineRecord)), Hex(fast)) << a << " / 10^" << f;
  };
  int nearRefused = 0;
  int nearTaken = 0;
  uint64_t tenPower = 1;
  for (int f = 1; f < CachedPowerCount && !HasFailure(); ++f) {
    for (int i = 0; i < 3000 && !HasFailure(); ++i) check(random.Next() >> random.Below(64), f, (i & 1) != 0);
    if (f > 19) continue;
    tenPower *= 10;
    int bits = 64 - LeadingZeros64(tenPower);
    for (int i = 0; i < 200 && !HasFailure(); ++i) {
      uint64_t q = ((HalfUnit | random.Next() >> 1) & ~uint64_t{0xFFFFFF}) | uint64_t{1} << 23;
      uint64_t a = static_cast<uint64_t>(static_cast<UInt128>(q) * tenPower >> bits);
      for (uint64_t d = 0; d <= 12; ++d) {
        int before = refused;
        check(a - 6 + d, f, false);
        (refused > before ? nearRefused : nearTaken) += 1;
      }
    }
  }
  EXPECT_GT(nearRefused, 0);
  EXPECT_GT(nearTaken, 0);
  refused -= nearRefused;
  count -= nearRefused + nearTaken;
  // Exact quotients at a tie or at a power of two, which the small
  // integers give often, are refused too.
  EXPECT_LT(refused, count / 50) << refused << " of " << count;
}

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(PlainQuotient);

}  // namespace
