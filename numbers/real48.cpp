// The 6-byte real and its conversions to and from the extended value and
// 32-bit integers. Widening and narrowing are pure bit work; the integer
// conversions go through the chosen back end so that its code for an
// out-of-range result (205 software, 207 hardware) is the one reported.
#include "numbers/real48.h"

#include <bit>
#include <cstring>

// The Real48 exponent has bias 129, the extended one 16383.
static const int ExponentOffset = 16383 - 129;   // 16254

// Real48ToExtended is inline in the header.

// The six bytes from one little-endian word: byte 0 the exponent, then the
// fraction from its lowest byte, the sign in bit 47.
static Real48 Real48FromWord(uint64_t word) {
  Real48 r;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(r.Bytes, &word, 6);
  } else {
    for (int i = 0; i < 6; ++i) r.Bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  return r;
}

// A biased exponent (1..255), the 40-bit significand with its leading 1 in
// bit 39, and the sign.
static uint64_t Real48Word(int exponent, uint64_t significand40, bool negative) {
  return static_cast<uint64_t>(exponent) | (significand40 & ((uint64_t{1} << 39) - 1)) << 8 |
         (negative ? uint64_t{1} << 47 : 0);
}

Real48 ExtendedToReal48(Extended x, CallSite site) {
  int exponent = (x.SignExponent & 0x7FFF) - ExponentOffset;
  uint64_t word = 0;
  // Below 2^-128, zeros and denormals included: zero, even where rounding
  // would reach 2^-128.
  if (exponent > 0) {
    // Nothing below the top binade (255) is too large to store: one test
    // of the exponent on the way of every other value.
    if (exponent >= 255 && TooLargeToStore(x)) ErrorStop(205, site);
    // Half a unit of the 40th bit: ties go away from zero. A carry out of
    // the 64 bits leaves 1 followed by zeros one binade up, at most 255:
    // at 255 the significand is below the limit, and adding the half
    // cannot carry.
    uint64_t significand = x.Significand + (uint64_t{1} << 23);
    uint64_t kept;
    if (significand < x.Significand) {
      kept = uint64_t{1} << 39;
      ++exponent;
    } else {
      kept = significand >> 24;
    }
    word = Real48Word(exponent, kept, ExtIsNegative(x));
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
