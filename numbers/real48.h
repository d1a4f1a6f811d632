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

// Exact widening; byte 0 = 0 widens to +0.
Extended Real48ToExtended(Real48 r);

// Rounds to nearest, halfway cases away from zero. Magnitudes below 2^-128
// (zeros and denormals included) give six zero bytes; magnitudes from
// 2^127 - 2^86 up, and non-finite values, end the program with 205 at site.
Real48 ExtendedToReal48(Extended x, CallSite site = KVR_HERE);

// Toward zero / to nearest with ties to even. A result outside the 32-bit
// range ends the program at site: 205 with the software arithmetic, 207 with
// the hardware.
int32_t TruncToInt(Extended x, CallSite site = KVR_HERE);
int32_t RoundToInt(Extended x, CallSite site = KVR_HERE);

// Exact.
Real48 IntToReal(int32_t i);
