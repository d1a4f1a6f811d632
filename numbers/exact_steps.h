// One rounded extended multiply or divide, done on integers.
//
// For positive normal operands whose result stays in the normal range,
// round to nearest with ties to even gives one result, whoever computes it;
// these give that result without a back end, and so without touching its
// flags. The number conversions use them only where nothing can overflow or
// underflow, and fall back to the back end elsewhere (and on compilers
// without a 128-bit integer).
#pragma once
#include <bit>
#include <cstdint>

#include "numbers/extended.h"

#if defined(__SIZEOF_INT128__)
#define KVR_HAVE_WIDE_INTEGER 1
__extension__ typedef unsigned __int128 WideUnsigned;
#else
#define KVR_HAVE_WIDE_INTEGER 0
#endif

// A positive value Significand * 2^(Exponent - 63), bit 63 of Significand
// set. Exponent is unbounded here; packing it back is the caller's check.
struct Unpacked {
  uint64_t Significand;
  int Exponent;
};

inline Unpacked UnpackNormal(Extended x) {
  return Unpacked{x.Significand, (x.SignExponent & 0x7FFF) - 16383};
}

// u > 0.
inline Unpacked UnpackInteger(uint64_t u) {
  int shift = std::countl_zero(u);
  return Unpacked{u << shift, 63 - shift};
}

inline Extended PackUnpacked(Unpacked u, bool negative) {
  return Extended{u.Significand, static_cast<uint16_t>((negative ? 0x8000 : 0) | (u.Exponent + 16383))};
}

#if KVR_HAVE_WIDE_INTEGER
// Rounds Significand (the kept 64 bits) by what lies below it: above half a
// unit up, exactly half to even. Written without a branch on the data, as
// the direction is as good as random.
inline Unpacked RoundKept(uint64_t kept, bool aboveHalf, bool exactlyHalf, int exponent) {
  uint64_t up = static_cast<uint64_t>(aboveHalf) | (static_cast<uint64_t>(exactlyHalf) & kept);
  kept += up & 1;
  if (kept == 0) {   // carried out of all 64 bits
    kept = uint64_t{1} << 63;
    ++exponent;
  }
  return Unpacked{kept, exponent};
}

// a * b rounded to 64 bits, nearest with ties to even.
inline Unpacked RoundedProduct(Unpacked a, Unpacked b) {
  WideUnsigned p = static_cast<WideUnsigned>(a.Significand) * b.Significand;   // 2^126 <= p < 2^128
  int exponent = a.Exponent + b.Exponent;
  int top = static_cast<int>(p >> 127);
  exponent += top;
  p <<= 1 - top;
  uint64_t kept = static_cast<uint64_t>(p >> 64);
  uint64_t rest = static_cast<uint64_t>(p);
  const uint64_t half = uint64_t{1} << 63;
  return RoundKept(kept, rest > half, rest == half, exponent);
}

// (u1 * 2^64 + u0) / d and its remainder, for d with bit 63 set and
// u1 < d, by one multiplication with the reciprocal v = floor((2^128 - 1) /
// d) - 2^64 and at most two corrections (Moller and Granlund, "Improved
// division by invariant integers", algorithm 4). Exact for every such input.
inline uint64_t DivideByInvariant(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t* remainder) {
  WideUnsigned q = static_cast<WideUnsigned>(v) * u1 + (static_cast<WideUnsigned>(u1) << 64 | u0);
  uint64_t q1 = static_cast<uint64_t>(q >> 64) + 1;
  uint64_t q0 = static_cast<uint64_t>(q);
  uint64_t r = u0 - q1 * d;
  uint64_t over = 0 - static_cast<uint64_t>(r > q0);   // all ones when q1 is one too large
  q1 += over;
  r += d & over;
  if (r >= d) {   // rare
    ++q1;
    r -= d;
  }
  *remainder = r;
  return q1;
}

// v of DivideByInvariant for d with bit 63 set.
constexpr uint64_t Reciprocal(uint64_t d) { return static_cast<uint64_t>(~WideUnsigned{0} / d); }

// a / b rounded to 64 bits, nearest with ties to even; reciprocal is
// Reciprocal(b.Significand).
inline Unpacked RoundedQuotient(Unpacked a, Unpacked b, uint64_t reciprocal) {
  // The 64 quotient bits: a / b * 2^63 when a >= b, else a / b * 2^64.
  int exponent = a.Exponent - b.Exponent;
  bool below = a.Significand < b.Significand;
  uint64_t u1 = below ? a.Significand : a.Significand >> 1;
  uint64_t u0 = below ? 0 : a.Significand << 63;
  exponent -= below;
  uint64_t r;
  uint64_t q = DivideByInvariant(u1, u0, b.Significand, reciprocal, &r);
  uint64_t other = b.Significand - r;   // r compared with half of d, without overflow
  return RoundKept(q, r > other, r == other, exponent);
}

#endif

// The integer nearest to u, ties to even: the back ends' rounding to an
// integral value, read as an integer. u below 2^64.
inline uint64_t NearestInteger(Unpacked u) {
  if (u.Exponent < -1) return 0;
  if (u.Exponent == -1) return u.Significand > (uint64_t{1} << 63) ? 1 : 0;
  if (u.Exponent >= 63) return u.Significand;
  int shift = 63 - u.Exponent;
  uint64_t integer = u.Significand >> shift;
  uint64_t rest = u.Significand & ((uint64_t{1} << shift) - 1);
  uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (integer & 1))) ++integer;
  return integer;
}
