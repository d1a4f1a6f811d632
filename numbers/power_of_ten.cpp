// ScaleByPowerOfTen, its table T0..T9 and the cached factors P.
#include "numbers/power_of_ten.h"

#include "numbers/extended.h"

// Computed offline with exact integers; the unit test
// PowerOfTenTable.EachEntryIsTheNearestExtendedToItsPower recomputes them.
const Extended PowerOfTenTable[10] = {
    {0xBEBC200000000000ULL, 0x4019},  // 10^8
    {0x8E1BC9BF04000000ULL, 0x4034},  // 10^16
    {0x9DC5ADA82B70B59EULL, 0x4069},  // 10^32
    {0xC2781F49FFCFA6D5ULL, 0x40D3},  // 10^64
    {0x93BA47C980E98CE0ULL, 0x41A8},  // 10^128
    {0xAA7EEBFB9DF9DE8EULL, 0x4351},  // 10^256
    {0xE319A0AEA60E91C7ULL, 0x46A3},  // 10^512
    {0xC976758681750C17ULL, 0x4D48},  // 10^1024
    {0x9E8B3B5DC53D5DE5ULL, 0x5A92},  // 10^2048
    {0xC46052028A20979BULL, 0x7525},  // 10^4096
};

static constexpr ReciprocalTable MakeReciprocals() {
  ReciprocalTable t{};
  for (int i = 0; i < CachedPowerCount; ++i) t.Values[i] = Reciprocal(CachedPowers[i].Significand);
  return t;
}

constexpr ReciprocalTable CachedReciprocals = MakeReciprocals();

static constexpr ScaleFactorTable MakeScaleFactors() {
  ScaleFactorTable t{};
  for (int k = 1 - CachedPowerCount; k < CachedPowerCount; ++k) {
    Extended p = CachedPowers[k < 0 ? -k : k];
    int exponent = (p.SignExponent & 0x7FFF) - 16383;
    ScaleFactor& f = t.Values[k + CachedPowerCount - 1];
    if (k >= 0) {
      f = ScaleFactor{p.Significand, exponent + 129};
    } else {
      UInt128 factor = ((UInt128{1} << 127) - 1) / p.Significand + 1;
      // Outside the 64 bits, the table would fail to compile.
      f.Factor = factor >> 64 == 0 ? static_cast<uint64_t>(factor) : throw "factor past 64 bits";
      f.Exponent = -exponent - 1 + 129;
    }
  }
  return t;
}

constexpr ScaleFactorTable CachedScaleFactors = MakeScaleFactors();

Extended PowerOfTen(int a) {
  if (a < CachedPowerCount) return CachedPowers[a];
  // 10^(a mod 8) is exact, and so is its cached entry.
  Extended p = CachedPowers[a % 8];
  int bits = a / 8;
  for (int i = 0; bits != 0 && i < 10; ++i, bits >>= 1) {
    if (bits & 1) p = ExtMul(p, PowerOfTenTable[i]);
  }
  return p;
}

Extended ScaleByPowerOfTen(Extended v, int16_t k) {
  int n = k;
  // S1
  if (n > 4096) {
    v = ExtMul(v, PowerOfTenTable[9]);
    n -= 4096;
  } else if (n < -4096) {
    v = ExtDiv(v, PowerOfTenTable[9]);
    n += 4096;
  }
  if (n == 0) return v;   // S2
  // S3 is PowerOfTen; S4
  if (n > 0) return ExtMul(v, PowerOfTen(n));
  return ExtDiv(v, PowerOfTen(-n));
}
