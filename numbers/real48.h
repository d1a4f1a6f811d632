// The stored real: six bytes, exponent byte with bias 129 first, then the
// 39-bit fraction from its least significant byte, sign in bit 7 of byte 5.
// Byte 0 = 0 means zero whatever the other bytes hold. 40 significant bits,
// range 2^-128 .. 2^127 - 2^87; no infinities, NaNs or denormals.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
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

// The six bytes from one little-endian word: byte 0 the exponent, then the
// fraction from its lowest byte, the sign in bit 47.
inline Real48 Real48FromWord(uint64_t word) {
  Real48 r;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(r.Bytes, &word, 6);
  } else {
    for (int i = 0; i < 6; ++i) r.Bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  }
  return r;
}

// The six bytes as Real48FromWord takes them, in the low 48 bits of a word:
// a four-byte and a two-byte load put together in a register (a six-byte
// copy into a word would go through memory and wait on its stores).
inline uint64_t Real48ToWord(const Real48& r) {
  uint32_t low;
  uint16_t high;
  std::memcpy(&low, r.Bytes, 4);
  std::memcpy(&high, r.Bytes + 4, 2);
  if constexpr (std::endian::native == std::endian::big) {
    low = __builtin_bswap32(low);
    high = __builtin_bswap16(high);
  }
  return low | uint64_t{high} << 32;
}

// Real48FromWord(word) stored at *r, the six bytes written in place: a
// Real48 returned by value goes through memory byte by byte first. On a
// little-endian machine bytes 0 to 3 are the word's low 32 bits and bytes
// 4 and 5 the next 16, each as its own store: a six-byte copy of the word
// made g++ store the whole word on the stack as well, for nothing.
inline void StoreReal48Word(Real48* r, uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t low = static_cast<uint32_t>(word);
    uint16_t high = static_cast<uint16_t>(word >> 32);
    std::memcpy(r->Bytes, &low, 4);
    std::memcpy(r->Bytes + 4, &high, 2);
  } else {
    for (int i = 0; i < 6; ++i) r->Bytes[i] = static_cast<uint8_t>(word >> (8 * i));
  }
}

// A biased exponent (1..255), the 40-bit significand with its leading 1 in
// bit 39, and the sign, as one word for Real48FromWord.
inline uint64_t Real48Word(int exponent, uint64_t significand40, bool negative) {
  return static_cast<uint64_t>(exponent) | (significand40 & ((uint64_t{1} << 39) - 1)) << 8 |
         (negative ? uint64_t{1} << 47 : 0);
}

// The rounding of ExtendedToReal48 for a value that is neither too large
// nor too small to store: significand (bit 63 set) times 2^(exponent - 129
// - 63), exponent 1..255, at 255 below the limit of TooLargeToStore. Half a
// unit of the 40th bit is added, so that ties go away from zero; a carry
// out of the 64 bits leaves 1 followed by zeros one binade up (from 254 at
// most: at 255 the significand is below the limit and cannot carry).
// ExtendedToReal48 is this behind its range tests; a conversion that knows
// its value lies in the range calls it directly, and so gives the same
// bytes by the same code.
inline uint64_t RoundedReal48Word(uint64_t significand, int exponent, bool negative) {
  uint64_t rounded = significand + (uint64_t{1} << 23);
  uint64_t kept = rounded >> 24;
  if (rounded < significand) {
    kept = uint64_t{1} << 39;
    ++exponent;
  }
  return Real48Word(exponent, kept, negative);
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
