// The 6-byte real and its conversions to and from the extended value and
// 32-bit integers. Widening and narrowing are pure bit work; the integer
// conversions go through the chosen back end so that its code for an
// out-of-range result (205 software, 207 hardware) is the one reported.
#include "numbers/real48.h"

#include <bit>

// The Real48 exponent has bias 129, the extended one 16383.
static const int ExponentOffset = 16383 - 129;   // 16254

// Real48ToExtended is inline in the header.

Real48 ExtendedToReal48(Extended x, CallSite site) {
  int exponent = (x.SignExponent & 0x7FFF) - ExponentOffset;
  uint64_t word = 0;
  // Below 2^-128, zeros and denormals included: zero, even where rounding
  // would reach 2^-128.
  if (exponent > 0) {
    // Nothing below the top binade (255) is too large to store: one test
    // of the exponent on the way of every other value.
    if (exponent >= 255 && TooLargeToStore(x)) ErrorStop(205, site);
    word = RoundedReal48Word(x.Significand, exponent, ExtIsNegative(x));
  }
  return Real48FromWord(word);
}

// The conversion runs with every fault masked; the back end then answers an
// out-of-range value (or a NaN) with the invalid flag, which, once the
// normal setting is back, ends the program with the back end's own code.
static int32_t ConvertToInt(Extended x, bool towardZero, CallSite site) {
  int32_t i = ExtToInt32(x, towardZero);
  if (ExtendedFlags() & FlagInvalid) ErrorStop(UseHardwareArithmetic ? 207 : 205, site);
  return i;
}

int32_t TruncToInt(Extended x, CallSite site) { return ConvertToInt(x, true, site); }

int32_t RoundToInt(Extended x, CallSite site) { return ConvertToInt(x, false, site); }

Real48 IntToReal(int32_t i) {
  if (i == 0) return Real48FromWord(0);
  // The magnitude of -2^31 is 2^31, which fits the unsigned type.
  uint32_t magnitude = i < 0 ? 0u - static_cast<uint32_t>(i) : static_cast<uint32_t>(i);
  int top = 31 - std::countl_zero(magnitude);
  uint64_t significand40 = static_cast<uint64_t>(magnitude) << (39 - top);
  return Real48FromWord(Real48Word(129 + top, significand40, i < 0));
}
