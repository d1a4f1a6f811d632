// The scaling shortcut of the plain readings against the steps it stands
// for. (The readings themselves are held against the steps in
// number_text_test.cpp.)
#include "numbers/plain_number.h"

#include <gtest/gtest.h>

#include "numbers/conversion_test_util.h"

namespace {

// The word of the steps: ScaleByCachedPower and RoundedReal48Word behind
// ScaledIntegerToReal48's range test, or 0 where that test refuses.
uint64_t StepsWord(uint64_t a, int k, bool negative) {
  Unpacked q = ScaleByCachedPower(UnpackInteger(a), k);
  int exponent = q.Exponent + 129;
  if (exponent <= 0 || exponent >= 255) return 0;
  return RoundedReal48Word(q.Significand, exponent, negative);
}

uint64_t WordOf(const Real48& r) {
  uint64_t w = 0;
  for (int i = 5; i >= 0; --i) w = w << 8 | r.Bytes[i];
  return w;
}

class PlainScale : public EachBackEnd {};

// Integers of every length scaled by every cached power either way, and
// integers next to a tie at the 40th bit. For the quotient: for a 64-bit q
// whose low 24 bits are 2^23, A = q * 10^f / 2^L (10^f below 2^L, from
// 2^(L-1)) has the quotient A / 10^f within 2 units of the 64th bit of q /
// 2^L, and each step of A moves it by 1 to 2 units, so the A around it
// give quotients on both sides of the tie and on it. For the product by
// 10^k = 5^k 2^k, exact: A * 5^k from 2^63 up to 2^64 whose low 24 bits
// are 2^23 + d, A's low 24 bits being (2^23 + d) / 5^k modulo 2^24. Every
// word the shortcut gives is the steps' and the back end's operation
// stored by ExtendedToReal48; within the range, the refusals stay few.
TEST_P(PlainScale, SameWordAsTheSteps) {
  SampleRandom random{127};
  int refused = 0;
  int count = 0;
  auto check = [&](uint64_t a, int k, bool negative) {
    if (a == 0) return;
    uint64_t steps = StepsWord(a, k, negative);
    count += steps != 0;
    Real48 fast;
    if (!ScaleToReal48(UnpackInteger(a), k, negative, &fast)) {
      refused += steps != 0;   // beside a tie, not outside the range
      return;
    }
    ASSERT_EQ(WordOf(fast), steps) << a << " * 10^" << k;
    Extended v = PackUnpacked(UnpackInteger(a), negative);
    Extended scaled = k >= 0 ? ExtMul(v, PowerOfTen(k)) : ExtDiv(v, PowerOfTen(-k));
    ClearExtendedFlags();
    ASSERT_EQ(Hex(ExtendedToReal48(scaled, CallSite::ReadLineRecord)), Hex(fast)) << a << " * 10^" << k;
  };
  int nearRefused = 0;
  int nearTaken = 0;
  auto checkNear = [&](uint64_t a, int k) {
    int before = refused;
    check(a, k, false);
    (refused > before ? nearRefused : nearTaken) += 1;
  };
  for (int k = 1 - CachedPowerCount; k < CachedPowerCount && !HasFailure(); ++k) {
    for (int i = 0; i < 3000 && !HasFailure(); ++i) check(random.Next() >> random.Below(64), k, (i & 1) != 0);
  }
  uint64_t tenPower = 1;
  uint64_t fivePower = 1;
  for (int f = 1; f <= 19 && !HasFailure(); ++f) {
    tenPower *= 10;
    fivePower *= 5;
    int bits = 64 - LeadingZeros64(tenPower);
    // The inverse of 5^f modulo 2^24, by Newton's iteration.
    uint32_t inverse = 1;
    for (int i = 0; i < 5; ++i) inverse *= 2 - static_cast<uint32_t>(fivePower) * inverse;
    for (int i = 0; i < 200 && !HasFailure(); ++i) {
      uint64_t q = ((HalfUnit | random.Next() >> 1) & ~uint64_t{0xFFFFFF}) | uint64_t{1} << 23;
      uint64_t a = static_cast<uint64_t>(static_cast<UInt128>(q) * tenPower >> bits);
      for (uint64_t d = 0; d <= 12; ++d) checkNear(a - 6 + d, -f);
      if (f > 16) continue;   // the product's A needs 2^24 values in its range
      uint64_t from = HalfUnit / fivePower + 1;   // A * 5^f from 2^63, below 2^64 up to 2 from
      for (uint32_t d = 0; d <= 12; ++d) {
        uint64_t base = from + (uint64_t{1} << 24) + random.Next() % (from / 2);
        uint32_t lowBits = (((uint32_t{1} << 23) - 6 + d) * inverse) & 0xFFFFFF;
        checkNear((base & ~uint64_t{0xFFFFFF}) | lowBits, f);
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

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(PlainScale);

}  // namespace
