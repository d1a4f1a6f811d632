// Scaling by powers of ten: ScaleByPowerOfTen with the table it steps
// through, and the one-rounding shortcut that the number conversions take
// for small scales.
#pragma once
#include <cstdint>

#include "numbers/exact_steps.h"
#include "numbers/extended_value.h"

// v * 10^k by these steps, every multiplication and division one rounded
// extended operation:
//   S1. If k > 4096: v = v * T9, k = k - 4096.
//       If k < -4096: v = v / T9, k = k + 4096.
//   S2. If k = 0, the result is v.
//   S3. a = |k|. P starts as the exact integer 10^(a mod 8) (1, 10, ...,
//       10^7); then for i = 0, 1, 2, ... up to the highest set bit of a / 8
//       (integer division): if bit i of a / 8 is set, P = P * Ti.
//   S4. The result is v * P for k > 0, v / P for k < 0.
// For example k = 21 gives P = 10^5 * T1 and v * P.
//
// Raises flags; the callers run it with every fault masked. Defined for
// |k| <= 12287 (the table reaches no further); the callers stay within
// -5246..4998.
Extended ScaleByPowerOfTen(Extended v, int16_t k);

// T0..T9: Ti is the extended value nearest to 10^(8 * 2^i), ties to even;
// T0 and T1 are exact.
extern const Extended PowerOfTenTable[10];

// P of S3 for a = |k|, 0 <= a <= 8191. Up to a = 4932 (beyond every a the
// callers can reach) it raises nothing but the inexact flag.
Extended PowerOfTen(int a);

// P for every a below CachedPowerCount, as S3 gives it, and the reciprocal
// of each significand for RoundedQuotient. For a given a the steps of S3
// involve no operand but the table, so P is one fixed value. 0..27 are
// exact powers of ten (5^27 < 2^64); from 28 on they carry the rounding of
// T2 and of the products. Every k that a Real48 value or its usual text
// needs lies within +-63.
constexpr int CachedPowerCount = 64;
extern const Extended CachedPowers[CachedPowerCount];
struct ReciprocalTable {
  uint64_t Values[CachedPowerCount];
};
extern const ReciprocalTable CachedReciprocals;

// For the quotient of a reading by CachedPowers[f], f >= 1: ceil(2^127 /
// D), D its significand (from 1.01 * 2^63 up, never a power of two, so
// that the factor lies strictly between 2^63 and 2^64 - 1). Entry 0 is
// unused.
struct QuotientFactorTable {
  uint64_t Values[CachedPowerCount];
};
extern const QuotientFactorTable CachedQuotientFactors;

constexpr Extended ExtendedTen = {0xA000000000000000ULL, 0x4002};   // exact

// ScaleByPowerOfTen(v, k) done on integers, for a positive normal v and
// |k| < CachedPowerCount, where the caller knows that the result lies in
// the normal range: the one-rounding shortcut. Same bits as the steps:
// such a k passes S1 unchanged; S2 gives v itself, and so does the product
// by CachedPowers[0] = 1, which is exact; S3 gives the fixed
// CachedPowers[|k|] (NumberText.PowerOfTenFollowsItsStepsForEveryFactor
// in number_text_test.cpp recomputes each entry by the steps in both back
// ends); and S4 is one multiplication or division rounded to nearest with
// ties to even, which has one correct result while nothing overflows or
// underflows, the one RoundedProduct and RoundedQuotient give
// (ExactStepsAgainstBackEnd in exact_steps_test.cpp). The back end would
// raise inexact and nothing else; the conversions clear that flag anyway.
// Inlined at every call, as the steps it stands for were: called, it costs
// the conversions a tenth of their time.
[[gnu::always_inline]] inline Unpacked ScaleByCachedPower(Unpacked v, int k) {
  int a = k < 0 ? -k : k;
  Unpacked p = UnpackNormal(CachedPowers[a]);
  return k >= 0 ? RoundedProduct(v, p) : RoundedQuotient(v, p, CachedReciprocals.Values[a]);
}
