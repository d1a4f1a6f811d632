// The stored real: six bytes, exponent byte with bias 129 first, then the
// 39-bit fraction from its least significant byte, sign in bit 7 of byte 5.
// Byte 0 = 0 means zero whatever the other bytes hold. 40 significant bits,
// range 2^-128 .. 2^127 - 2^87; no infinities, NaNs or denormals.
#pragma once
#include <cstdint>
#include "numbers/extended.h"
#include "runtime/error_stop.h"

struct Real48 {
  uint8_t Bytes[6];
};

// Exact widening; byte 0 = 0 widens to +0: sign s, biased exponent
// E + 16254 (E - 129 + 16383), and the significand: the leading 1, the 39
// fraction bits from bit 38 down, then 24 zero bits. Inline, so that the
// six bytes are read where they lie: passed to a call, g++ assembles them
// on the stack in pieces and reloads them whole, which stalls.
inline Extended Real48ToExtended(Real48 r) {
  int exponent = r.Bytes[0];
  if (exponent == 0) return Extended{0, 0};
  uint64_t fraction = static_cast<uint64_t>(r.Bytes[5] & 0x7F) << 32 | static_cast<uint64_t>(r.Bytes[4]) << 24 |
                      static_cast<uint64_t>(r.Bytes[3]) << 16 | static_cast<uint64_t>(r.Bytes[2]) << 8 |
                      static_cast<uint64_t>(r.Bytes[1]);
  uint16_t sign = (r.Bytes[5] & 0x80) ? 0x8000 : 0;
  return Extended{uint64_t{1} << 63 | fraction << 24, static_cast<uint16_t>(sign | (exponent + 16383 - 129))};
}

// True when storing x ends the program: its magnitude reaches 2^127 - 2^86,
// the midpoint above the largest value (2^127 - 2^87), from which rounding
// half away from zero reaches 2^127; or x is not finite. That is biased
// exponent 16383 + 126 with a significand from (2 - 2^-40) * 2^63 up, or
// any higher exponent. Decided on the bits, so it raises no flag; for any
// bits whatever, it is exactly when ExtendedToReal48 stops.
inline bool TooLargeToStore(Extended x) {
  const uint32_t limitExponent = 16383 + 126;
  const uint64_t limitSignificand = 0xFFFFFFFFFF800000u;
  uint32_t exponent = x.SignExponent & 0x7FFF;
  // One comparison of (exponent, significand at the limit or above).
  return (exponent << 1 | static_cast<uint32_t>(x.Significand >= limitSignificand)) > limitExponent << 1;
}

// Rounds to nearest, halfway cases away from zero. Magnitudes below 2^-128
// (zeros and denormals included) give six zero bytes; TooLargeToStore
// values end the program with 205 at site.
Real48 ExtendedToReal48(Extended x, CallSite site);

// Toward zero / to nearest with ties to even. A result outside the 32-bit
// range ends the program at site: 205 with the software arithmetic, 207 with
// the hardware.
int32_t TruncToInt(Extended x, CallSite site);
int32_t RoundToInt(Extended x, CallSite site);

// Exact.
Real48 IntToReal(int32_t i);
