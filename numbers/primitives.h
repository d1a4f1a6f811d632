// Wide-integer primitives of the integer arithmetic: the 128-bit type, the
// jamming shift, rounding to nearest with ties to even, and 128-by-64-bit
// division. The software back end and the conversions' one-rounding
// shortcuts both rest on these, and on nothing else of their kind.
//
// A fraction word is the part of a value below its kept bits, as a 64-bit
// binary fraction of one unit of the kept bits' last place: bit 63 is one
// half. It need not be exact: any word that lies on the same side of one
// half as the true fraction, is one half exactly where the true fraction
// is, and is 0 exactly where the true fraction is 0, rounds the same way
// and raises the same inexact flag.
#pragma once
#include <cstdint>

#if !defined(__SIZEOF_INT128__)
#error "the integer arithmetic needs unsigned __int128 (g++ and clang++ on 64-bit targets have it)"
#endif

__extension__ typedef unsigned __int128 UInt128;

// One half in a fraction word.
constexpr uint64_t HalfUnit = 0x8000000000000000u;

inline UInt128 Make128(uint64_t hi, uint64_t lo) { return (static_cast<UInt128>(hi) << 64) | lo; }
inline uint64_t High64(UInt128 v) { return static_cast<uint64_t>(v >> 64); }
inline uint64_t Low64(UInt128 v) { return static_cast<uint64_t>(v); }

// Number of leading zero bits of v; v must not be 0.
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

// 1 when a value whose kept bits end in kept and whose discarded part is
// the fraction word fraction rounds up, to nearest with ties to even: the
// fraction is above one half, or exactly one half and kept is odd; 0
// otherwise. OR-ing kept's last bit into the fraction lifts an exact half
// above one half exactly when kept is odd, and moves no other fraction
// across it (one below one half stays below), so one comparison decides,
// without a branch: the direction is as good as random.
inline uint64_t FractionRoundsUp(uint64_t kept, uint64_t fraction) {
  return (fraction | (kept & 1)) > HalfUnit;
}

// The same for a discarded part remainder / divisor, remainder < divisor:
// remainder is compared with divisor - remainder (which cannot overflow),
// an odd kept adding 1 to it (which cannot overflow either, as remainder <
// divisor < 2^64) so that a tie goes up.
inline uint64_t RemainderRoundsUp(uint64_t kept, uint64_t remainder, uint64_t divisor) {
  return remainder + (kept & 1) > divisor - remainder;
}

// A fraction word for remainder / divisor, remainder < divisor: 0, a
// jammed 1 below one half, one half, or three quarters above it.
inline uint64_t RemainderFraction(uint64_t remainder, uint64_t divisor) {
  if (remainder == 0) return 0;
  uint64_t other = divisor - remainder;
  return remainder > other ? 0xC000000000000000u : remainder == other ? HalfUnit : 1;
}

// floor(n / d) and its remainder, for High64(n) < d, so that the quotient
// fits 64 bits. Exact for every such input.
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

// The reciprocal of a divisor d with bit 63 set, for DivideByReciprocal:
// floor((2^128 - 1) / d) - 2^64 (the subtraction is the wrap of the cast).
constexpr uint64_t Reciprocal(uint64_t d) { return static_cast<uint64_t>(~UInt128{0} / d); }

// Divide128By64 for a divisor d with bit 63 set whose reciprocal v =
// Reciprocal(d) is known, and u1 < d: floor((u1 * 2^64 + u0) / d) and its
// remainder, by one multiplication and at most two corrections (Moller and
// Granlund, "Improved division by invariant integers", algorithm 4). Exact
// for every such input. For a divisor used again and again (the cached
// powers of ten) it replaces the division instruction by multiplications.
inline uint64_t DivideByReciprocal(uint64_t u1, uint64_t u0, uint64_t d, uint64_t v, uint64_t* remainder) {
  UInt128 q = static_cast<UInt128>(v) * u1 + Make128(u1, u0);
  uint64_t q1 = High64(q) + 1;
  uint64_t q0 = Low64(q);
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
