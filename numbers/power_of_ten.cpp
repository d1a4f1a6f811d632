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

// Written out by the steps of S3; the unit test
// NumberText.PowerOfTenFollowsItsStepsForEveryFactor recomputes each entry
// through both back ends.
constexpr Extended CachedPowers[CachedPowerCount] = {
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

static constexpr ReciprocalTable MakeReciprocals() {
  ReciprocalTable t{};
  for (int i = 0; i < CachedPowerCount; ++i) t.Values[i] = Reciprocal(CachedPowers[i].Significand);
  return t;
}

constexpr ReciprocalTable CachedReciprocals = MakeReciprocals();

static constexpr QuotientFactorTable MakeQuotientFactors() {
  QuotientFactorTable t{};
  for (int i = 1; i < CachedPowerCount; ++i) {
    UInt128 factor = ((UInt128{1} << 127) - 1) / CachedPowers[i].Significand + 1;
    // Outside the 64 bits, the table would fail to compile.
    t.Values[i] = factor >> 64 == 0 ? static_cast<uint64_t>(factor) : throw "factor past 64 bits";
  }
  return t;
}

constexpr QuotientFactorTable CachedQuotientFactors = MakeQuotientFactors();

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
