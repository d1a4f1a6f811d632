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
// Written out by the steps of S3 (in the header, so that tables built
// from them at compile time can read them); the unit test
// NumberText.PowerOfTenFollowsItsStepsForEveryFactor recomputes each entry
// through both back ends.
inline constexpr Extended CachedPowers[CachedPowerCount] = {
    {0x8000000000000000ULL, 0x3FFF},  // 0
    {0xA000000000000000ULL, 0x4002},  // 1
    {0xC800000000000000ULL, 0x4005},  // 2
    {0xFA00000000000000ULL, 0x4008},  // 3
    {0x9C40000000000000ULL, 0x400C},  // 4
    {0xC350000000000000ULL, 0x400F},  // 5
    {0xF424000000000000ULL, 0x4012},  // 6
    {0x9896800000000000ULL, 0x4016},  // 7
    {0xBEBC200000000000ULL, 0x4019},  // 8
    {0xEE6B280000000000ULL, 0x401C},  // 9
    {0x9502F90000000000ULL, 0x4020},  // 10
    {0xBA43B74000000000ULL, 0x4023},  // 11
    {0xE8D4A51000000000ULL, 0x4026},  // 12
    {0x9184E72A00000000ULL, 0x402A},  // 13
    {0xB5E620F480000000ULL, 0x402D},  // 14
    {0xE35FA931A0000000ULL, 0x4030},  // 15
    {0x8E1BC9BF04000000ULL, 0x4034},  // 16
    {0xB1A2BC2EC5000000ULL, 0x4037},  // 17
    {0xDE0B6B3A76400000ULL, 0x403A},  // 18
    {0x8AC7230489E80000ULL, 0x403E},  // 19
    {0xAD78EBC5AC620000ULL, 0x4041},  // 20
    {0xD8D726B7177A8000ULL, 0x4044},  // 21
    {0x878678326EAC9000ULL, 0x4048},  // 22
    {0xA968163F0A57B400ULL, 0x404B},  // 23
    {0xD3C21BCECCEDA100ULL, 0x404E},  // 24
    {0x84595161401484A0ULL, 0x4052},  // 25
    {0xA56FA5B99019A5C8ULL, 0x4055},  // 26
    {0xCECB8F27F4200F3AULL, 0x4058},  // 27
    {0x813F3978F8940984ULL, 0x405C},  // 28
    {0xA18F07D736B90BE5ULL, 0x405F},  // 29
    {0xC9F2C9CD04674EDFULL, 0x4062},  // 30
    {0xFC6F7C4045812296ULL, 0x4065},  // 31
    {0x9DC5ADA82B70B59EULL, 0x4069},  // 32
    {0xC5371912364CE306ULL, 0x406C},  // 33
    {0xF684DF56C3E01BC7ULL, 0x406F},  // 34
    {0x9A130B963A6C115CULL, 0x4073},  // 35
    {0xC097CE7BC90715B3ULL, 0x4076},  // 36
    {0xF0BDC21ABB48DB20ULL, 0x4079},  // 37
    {0x96769950B50D88F4ULL, 0x407D},  // 38
    {0xBC143FA4E250EB31ULL, 0x4080},  // 39
    {0xEB194F8E1AE525FDULL, 0x4083},  // 40
    {0x92EFD1B8D0CF37BEULL, 0x4087},  // 41
    {0xB7ABC627050305AEULL, 0x408A},  // 42
    {0xE596B7B0C643C71AULL, 0x408D},  // 43
    {0x8F7E32CE7BEA5C70ULL, 0x4091},  // 44
    {0xB35DBF821AE4F38CULL, 0x4094},  // 45
    {0xE0352F62A19E306FULL, 0x4097},  // 46
    {0x8C213D9DA502DE45ULL, 0x409B},  // 47
    {0xAF298D050E4395D7ULL, 0x409E},  // 48
    {0xDAF3F04651D47B4CULL, 0x40A1},  // 49
    {0x88D8762BF324CD10ULL, 0x40A5},  // 50
    {0xAB0E93B6EFEE0054ULL, 0x40A8},  // 51
    {0xD5D238A4ABE98069ULL, 0x40AB},  // 52
    {0x85A36366EB71F041ULL, 0x40AF},  // 53
    {0xA70C3C40A64E6C52ULL, 0x40B2},  // 54
    {0xD0CF4B50CFE20766ULL, 0x40B5},  // 55
    {0x82818F1281ED44A0ULL, 0x40B9},  // 56
    {0xA321F2D7226895C8ULL, 0x40BC},  // 57
    {0xCBEA6F8CEB02BB3AULL, 0x40BF},  // 58
    {0xFEE50B7025C36A08ULL, 0x40C2},  // 59
    {0x9F4F2726179A2245ULL, 0x40C6},  // 60
    {0xC722F0EF9D80AAD6ULL, 0x40C9},  // 61
    {0xF8EBAD2B84E0D58CULL, 0x40CC},  // 62
    {0x9B934C3B330C8577ULL, 0x40D0},  // 63
};

struct ReciprocalTable {
  uint64_t Values[CachedPowerCount];
};
extern const ReciprocalTable CachedReciprocals;

// For the scaling of a reading by CachedPowers[|k|], |k| < CachedPowerCount,
// by k + CachedPowerCount - 1: for k >= 0 the power's significand, the
// product's exponent the power's; for k < 0 ceil(2^127 / D), D the power's
// significand (from 1.01 * 2^63 up, never a power of two, so that the
// factor lies strictly between 2^63 and 2^64 - 1), the exponent minus the
// power's, less one (the factor stands for 2^64 / D). Each exponent has
// the Real48 bias 129 added.
struct ScaleFactor {
  uint64_t Factor;
  int32_t Exponent;
};
struct ScaleFactorTable {
  ScaleFactor Values[2 * CachedPowerCount - 1];
};
extern const ScaleFactorTable CachedScaleFactors;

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
