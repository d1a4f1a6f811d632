// Field access for the software back end; its wide-integer helpers are in
// numbers/primitives.h.
//
// Value of a finite operand with biased exponent field e and significand m:
// m × 2^(max(e, 1) - 16383 - 63). The integer bit (bit 63 of m) is set
// exactly when e is not 0 for the canonical encodings; an exponent field of
// 0 with the integer bit set (a pseudo-denormal) has the same value formula.
#pragma once
#include <cstdint>

#include "numbers/extended_value.h"
#include "numbers/primitives.h"

constexpr int32_t ExtBias = 16383;
constexpr int32_t ExtMaxExp = 0x7FFF;             // infinity and NaN
constexpr uint64_t ExtIntegerBit = 0x8000000000000000u;
constexpr uint64_t ExtQuietBit = 0x4000000000000000u;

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
