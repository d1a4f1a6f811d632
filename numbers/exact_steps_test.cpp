/*
 * Runs the integer steps on seeded pseudo-random operands and compares them with the Ext
 * operations, which supply the expected results. Each value is built from bits, unpacked, stepped
 * and either packed again or read as an integer. The fixture's instantiation at the end repeats
 * both tests for each back end.
 */
#include "numbers/exact_steps.h"

#include <gtest/gtest.h>

#include "numbers/conversion_test_util.h"

namespace {

class ExactStepsAgainstBackEnd : public EachBackEnd {};

// Operands near 1, so that nothing leaves the normal range; every third
// multiplier is 1.5, which makes exact ties.
TEST_P(ExactStepsAgainstBackEnd, ProductAndQuotientAreTheBackEndsRoundedOperations) {
  SampleRandom random{64};
  for (int i = 0; i < 200000; ++i) {
    Extended a = Bits(random.Next() | uint64_t{1} << 63, static_cast<uint16_t>(16383 + random.Below(200) - 100));
    Extended b = Bits(random.Next() | uint64_t{1} << 63, static_cast<uint16_t>(16383 + random.Below(200) - 100));
    // An odd significand times 1.5, when the product stays below 2^64, ends in exactly one half.
    if (i % 3 == 0) b.Significand = 0xC000000000000000ULL;
    if (i % 5 == 0) b.Significand &= 0xFFFFFFFFFF000000ULL;   // a widened Real48
    Extended product = PackUnpacked(RoundedProduct(UnpackNormal(a), UnpackNormal(b)), false);
    // The reciprocal is taken after the overrides above, because RoundedQuotient needs the one
    // belonging to its actual divisor.
    Extended quotient = PackUnpacked(RoundedQuotient(UnpackNormal(a), UnpackNormal(b), Reciprocal(b.Significand)), false);
    Extended expectedProduct = ExtMul(a, b);
    Extended expectedQuotient = ExtDiv(a, b);
    ASSERT_TRUE(SameBits(product, expectedProduct)) << Hex(a) << " * " << Hex(b) << ": " << Hex(product)
                                                    << " expected " << Hex(expectedProduct);
    ASSERT_TRUE(SameBits(quotient, expectedQuotient)) << Hex(a) << " / " << Hex(b) << ": " << Hex(quotient)
                                                      << " expected " << Hex(expectedQuotient);
  }
}

TEST_P(ExactStepsAgainstBackEnd, NearestIntegerIsTheBackEndsRounding) {
  SampleRandom random{2};
  for (int i = 0; i < 200000; ++i) {
    int exponent = random.Below(66) - 2;   // 0.25 .. 2^64
    uint64_t significand = random.Next() | uint64_t{1} << 63;
    // Exponent 63 leaves no fraction bit, and its shift count would be negative. With exponent 0
    // the significand becomes 1.5, a tie that goes to 2.
    if (i % 4 == 0 && exponent >= 0 && exponent < 63) {
      // An exact half: the bit below the units set, nothing under it.
      significand &= ~uint64_t{0} << (62 - exponent);
      significand |= uint64_t{1} << (62 - exponent);
    }
    Extended x = Bits(significand, static_cast<uint16_t>(16383 + exponent));
    uint64_t got = NearestInteger(UnpackNormal(x));
    Extended rounded = ExtRoundToIntegral(x);
    int e = (rounded.SignExponent & 0x7FFF) - 16383;
    // Zero is tested first: its exponent field of 0 would make the shift count far exceed 63.
    uint64_t expected = ExtIsZero(rounded) ? 0 : rounded.Significand >> (63 - e);
    ASSERT_EQ(got, expected) << Hex(x);
    // Below 1 the function's shift count would reach 64, which is undefined.
    if (exponent >= 0) {
      ASSERT_EQ(NearestIntegerFromOne(UnpackNormal(x)), expected) << Hex(x);
    }
  }
}

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(ExactStepsAgainstBackEnd);

}  // namespace
