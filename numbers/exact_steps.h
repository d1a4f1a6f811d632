// One rounded extended multiply or divide, done on integers.
//
// For positive normal operands whose result stays in the normal range,
// round to nearest with ties to even gives one result, whoever computes it;
// these give that result without a back end, and so without touching its
// flags (the back end would raise inexact alone). The number conversions
// use them only where nothing can overflow or underflow, and fall back to
// the back end elsewhere. ExactStepsAgainstBackEnd (exact_steps_test.cpp)
// holds each against both back ends, ties included.
#pragma once
#include <cstdint>

#include "numbers/extended_value.h"
#include "numbers/primitives.h"

// A positive value Significand * 2^(Exponent - 63), bit 63 of Significand
// set. Exponent is unbounded here; packing it back is the caller's check.
struct Unpacked {
  uint64_t Significand;
  int Exponent;
};

// x positive and normal.
inline Unpacked UnpackNormal(Extended x) {
  return Unpacked{x.Significand, (x.SignExponent & 0x7FFF) - 16383};
}

// u > 0.
inline Unpacked UnpackInteger(uint64_t u) {
  int shift = LeadingZeros64(u);
  return Unpacked{u << shift, 63 - shift};
}

// u's exponent must lie in the normal range, -16382..16383.
inline Extended PackUnpacked(Unpacked u, bool negative) {
  return Extended{u.Significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | (u.Exponent + 16383))};
}

// The kept 64 bits plus the rounding increment; a carry out of all 64 bits
// leaves 1 followed by zeros one binade up.
inline Unpacked RoundKept(uint64_t kept, uint64_t increment, int exponent) {
  kept += increment;
  if (kept == 0) {
    kept = HalfUnit;
    ++exponent;
  }
  return Unpacked{kept, exponent};
}

// a * b rounded to 64 bits, nearest with ties to even.
inline Unpacked RoundedProduct(Unpacked a, Unpacked b) {
  UInt128 p = static_cast<UInt128>(a.Significand) * b.Significand;   // 2^126 <= p < 2^128
  int exponent = a.Exponent + b.Exponent;
  int top = static_cast<int>(p >> 127);
  exponent += top;
  p <<= 1 - top;
  uint64_t kept = High64(p);
  return RoundKept(kept, FractionRoundsUp(kept, Low64(p)), exponent);
}

// The dividend of a / b's 64 quotient bits, U1:U0 / b = a / b * 2^63 when
// a >= b, else a / b * 2^64, so that U1 stays below b, and the quotient's
// exponent.
struct QuotientDividend {
  uint64_t U1, U0;
  int Exponent;
};

inline QuotientDividend DividendOf(Unpacked a, Unpacked b) {
  bool below = a.Significand < b.Significand;
  return {below ? a.Significand : a.Significand >> 1, below ? 0 : a.Significand << 63,
          a.Exponent - b.Exponent - below};
}

// a / b rounded to 64 bits, nearest with ties to even; reciprocal is
// Reciprocal(b.Significand).
inline Unpacked RoundedQuotient(Unpacked a, Unpacked b, uint64_t reciprocal) {
  const QuotientDividend n = DividendOf(a, b);
  uint64_t r;
  uint64_t q = DivideByReciprocal(n.U1, n.U0, b.Significand, reciprocal, &r);
  return RoundKept(q, RemainderRoundsUp(q, r, b.Significand), n.Exponent);
}

// The same for a divisor whose reciprocal is not at hand.
inline Unpacked RoundedQuotient(Unpacked a, Unpacked b) {
  const QuotientDividend n = DividendOf(a, b);
  uint64_t r;
  uint64_t q = Divide128By64(Make128(n.U1, n.U0), b.Significand, &r);
  return RoundKept(q, RemainderRoundsUp(q, r, b.Significand), n.Exponent);
}

// The integer nearest to u, ties to even: the back ends' rounding to an
// integral value, read as an integer. u below 2^64.
inline uint64_t NearestInteger(Unpacked u) {
  if (u.Exponent < -1) return 0;
  if (u.Exponent == -1) return u.Significand > HalfUnit ? 1 : 0;
  if (u.Exponent >= 63) return u.Significand;
  int fractionBits = 63 - u.Exponent;   // 1..63
  uint64_t whole = u.Significand >> fractionBits;
  return whole + FractionRoundsUp(whole, u.Significand << (64 - fractionBits));
}

// NearestInteger for 1 <= u < 2^64 (u.Exponent 0..63), without the tests
// for the smaller values: the fraction word is u's bits below the units
// moved to the top, which the shift by 63 - fractionBits and then by one
// more gives for every count 0..63 (all of them shifted out when there is
// no fraction). ExactStepsAgainstBackEnd.NearestIntegerIsTheBackEndsRounding
// holds it against both back ends.
inline uint64_t NearestIntegerFromOne(Unpacked u) {
  int fractionBits = 63 - u.Exponent;   // 0..63
  uint64_t whole = u.Significand >> fractionBits;
  uint64_t fraction = u.Significand << (63 - fractionBits) << 1;
  return whole + FractionRoundsUp(whole, fraction);
}
