// Number text in and out.
#pragma once
#include <cstdint>
#include "numbers/extended.h"

// v * 10^k by the fixed sequence of rounded steps with the table T0..T9
// (nearest extended values to 10^8, 10^16, ... 10^4096). Raises flags; the
// callers run it with every fault masked. Defined for |k| <= 12287 (the
// table reaches no further); the callers stay within -5246..4998.
Extended ScaleByPowerOfTen(Extended v, int16_t k);

// T0..T9: Ti is the extended value nearest to 10^(8 * 2^i), ties to even.
extern const Extended PowerOfTenTable[10];

// The factor P of ScaleByPowerOfTen for a = |k|, 0 <= a <= 8191: the exact
// 10^(a mod 8), then P = P * Ti for each set bit i of a / 8, each product
// rounded. Up to a = 4932 (beyond every a the callers can reach) it raises
// nothing but the inexact flag.
Extended PowerOfTen(int a);

// Reads text[0..length) (0..255 bytes) as a number. *position is 0 when the
// whole text was a number, otherwise the 1-based index at which reading
// failed, and the value is then 0. Never stops the program; leaves the flags
// clear.
Extended ParseReal(const unsigned char* text, int length, uint16_t* position);

// Longest text FormatReal produces: 18 digits + 8.
constexpr int MaxRealText = 26;

// Scientific form with n = clamp(width - 8, 2, 18) significant digits:
// sign (blank or "-"), d1, ".", d2..dn, "E", exponent sign, 4 exponent
// digits. Writes n + 8 characters to out (no padding) and returns the count.
// Never stops the program; leaves the flags clear.
int FormatReal(Extended x, int16_t width, char* out);

// "-" for negatives, then the digits without leading zeros. Writes at most
// 11 characters and returns the count.
int FormatInteger(int32_t i, char* out);
