// Field access and wide-integer helpers for the software back end.
//
// Value of a finite operand with biased exponent field e and significand m:
// m × 2^(max(e, 1) - 16383 - 63). The integer bit (bit 63 of m) is set
// exactly when e is not 0 for the canonical encodings; an exponent field of
// 0 with the integer bit set (a pseudo-denormal) has the same value formula.
#pragma once
#include <cstdint>

#include "numbers/extended.h"

#if !defined(__SIZEOF_INT128__)
#error "the software extended arithmetic needs unsigned __int128 (g++ and clang++ on 64-bit targets have it)"
#endif

__extension__ typedef unsigned __int128 UInt128;

constexpr int32_t ExtBias = 16383;
constexpr int32_t ExtMaxExp = 0x7FFF;             // infinity and NaN
constexpr uint64_t ExtIntegerBit = 0x8000000000000000u;
constexpr uint64_t ExtQuietBit = 0x4000000000000000u;
constexpr uint64_t ExtHalf = 0x8000000000000000u;  // one half in a 64-bit fraction word

inline bool ExtSignOf(Extended a) { return (a.SignExponent >> 15) != 0; }
inline int32_t ExtExpOf(Extended a) { return a.SignExponent & 0x7FFF; }
inline Extended ExtPack(bool sign, int32_t exp, uint64_t sig) {
  return Extended{sig, static_cast<uint16_t>((sign ? 0x8000 : 0) | exp)};
}

// Exponent field 7FFF with anything but the integer bit in the significand.
inline bool ExtIsNaN(Extended a) {
  return ExtExpOf(a) == ExtMaxExp && (a.Significand & ~ExtIntegerBit) != 0;
}
inline bool ExtIsSignalingNaN(Extended a) { return ExtIsNaN(a) && (a.Significand & ExtQuietBit) == 0; }

// The encodings the x87 (387 and later) refuses as operands, raising
// invalid: a non-zero exponent field with the integer bit clear
// (unnormals, pseudo-infinities, pseudo-NaNs). Never true for canonical
// encodings.
inline bool ExtIsUnsupported(Extended a) { return ExtExpOf(a) != 0 && (a.Significand & ExtIntegerBit) == 0; }

// The x87 real indefinite: the result of an invalid operation without a NaN
// operand.
constexpr Extended ExtDefaultNaN{0xC000000000000000u, 0xFFFF};

inline UInt128 Make128(uint64_t hi, uint64_t lo) { return (static_cast<UInt128>(hi) << 64) | lo; }
inline uint64_t High64(UInt128 v) { return static_cast<uint64_t>(v >> 64); }
inline uint64_t Low64(UInt128 v) { return static_cast<uint64_t>(v); }

// Number of leading zero bits of a non-zero value.
inline int LeadingZeros64(uint64_t v) { return __builtin_clzll(v); }

// v shifted right by count (any count >= 0), with every bit shifted out
// OR-ed into bit 0 of the result ("jamming"): the result is exact when
// nothing non-zero was lost and otherwise lies strictly between the two
// neighbouring multiples of 2^count, which is all rounding needs to know.
inline UInt128 ShiftRightJam128(UInt128 v, int32_t count) {
  if (count == 0) return v;
  if (count < 128) return (v >> count) | static_cast<UInt128>((v << (128 - count)) != 0);
  return v != 0;
}

// The quotient q = floor(n / d) and the remainder, for hi(n) < d, so that
// q fits in 64 bits.
inline uint64_t Divide128By64(UInt128 n, uint64_t d, uint64_t* remainder) {
#if defined(__x86_64__)
  uint64_t q, r;
  __asm__("divq %[d]" : "=a"(q), "=d"(r) : [d] "rm"(d), "a"(Low64(n)), "d"(High64(n)) : "cc");
  *remainder = r;
  return q;
#else
  uint64_t q = static_cast<uint64_t>(n / d);
  *remainder = static_cast<uint64_t>(n - static_cast<UInt128>(q) * d);
  return q;
#endif
}
