// The 80-bit extended value with the helpers that read its bits, its
// sticky exception flags, and whether this build has the x87 back end. A
// leaf: it includes nothing of the project, so that any file, the back
// ends among them, can name the value, or ask about the x87, without the
// arithmetic.
#pragma once
#include <cstdint>

struct Extended {
  uint64_t Significand;     // explicit leading bit in bit 63
  uint16_t SignExponent;    // bit 15 sign, bits 14..0 exponent, bias 16383
};

// Bit-level helpers that need no arithmetic: the front (extended.h) and
// the back ends alike use them.
inline bool ExtIsZero(Extended a) { return (a.SignExponent & 0x7FFF) == 0 && a.Significand == 0; }
inline bool ExtIsNegative(Extended a) { return (a.SignExponent & 0x8000) != 0; }
inline Extended ExtAbs(Extended a) { return Extended{a.Significand, static_cast<uint16_t>(a.SignExponent & 0x7FFF)}; }

// Sticky exception flags, the bit coding of the reference vectors.
enum : uint8_t {
  FlagInexact = 0x01,
  FlagUnderflow = 0x02,
  FlagOverflow = 0x04,
  FlagDivideByZero = 0x08,
  FlagInvalid = 0x10,
};

// 1 where the x87 back end is built: x86 and x86-64 compilers whose long
// double is the x87's 80-bit format (64-bit significand).
#if (defined(__x86_64__) || defined(__i386__)) && (__LDBL_MANT_DIG__ == 64)
#define KVR_HAVE_X87 1
#else
#define KVR_HAVE_X87 0
#endif
