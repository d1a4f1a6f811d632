// Number text in and out: scaling by powers of ten, ParseReal, FormatReal
// and FormatInteger.
//
// Both conversions follow their fixed sequences of rounded extended
// operations, so the bits they give are those of the sequence, not of the
// correctly rounded decimal value. Where a step is done here without the
// back end (integer digit accumulation, the cached powers, digit
// extraction), it is only where the step's result is exact or fixed, so the
// bits cannot differ.
#include "numbers/number_text.h"

#include <cstring>

#include "numbers/exact_steps.h"

// T0..T9, Ti the extended value nearest to 10^(8 * 2^i), ties to even (T0
// and T1 are exact). Computed offline with exact integers; the unit test
// recomputes them.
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

// PowerOfTen(a) for a < CachedPowerCount, as the steps give it: the
// sequence for a given a involves no operand but the table, so its result
// is one fixed value. 0..27 are exact powers of ten (5^27 < 2^64); from 28
// on they carry the rounding of T2 and of the products. Every k that a
// Real48 value or its usual text needs lies within +-63. The unit test
// recomputes each entry through both back ends.
static constexpr int CachedPowerCount = 64;
static constexpr Extended CachedPowers[CachedPowerCount] = {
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

static constexpr Extended ExtendedTen = {0xA000000000000000ULL, 0x4002};
// 10^18, exact (5^18 < 2^64).
static const uint64_t TenTo18 = 1000000000000000000ULL;
static const Extended ExtendedTenTo18 = {0xDE0B6B3A76400000ULL, 0x403A};

Extended PowerOfTen(int a) {
  if (a < CachedPowerCount) return CachedPowers[a];
  Extended p = CachedPowers[a % 8];
  int bits = a / 8;
  for (int i = 0; bits != 0 && i < 10; ++i, bits >>= 1) {
    if (bits & 1) p = ExtMul(p, PowerOfTenTable[i]);
  }
  return p;
}

Extended ScaleByPowerOfTen(Extended v, int16_t k) {
  int n = k;
  if (n > 4096) {
    v = ExtMul(v, PowerOfTenTable[9]);
    n -= 4096;
  } else if (n < -4096) {
    v = ExtDiv(v, PowerOfTenTable[9]);
    n += 4096;
  }
  if (n == 0) return v;
  if (n > 0) return ExtMul(v, PowerOfTen(n));
  return ExtDiv(v, PowerOfTen(-n));
}

#if KVR_HAVE_WIDE_INTEGER
// The reciprocals of the cached powers, for RoundedQuotient.
struct ReciprocalTable {
  uint64_t Values[CachedPowerCount];
};

static constexpr ReciprocalTable MakeReciprocals() {
  ReciprocalTable t{};
  for (int i = 0; i < CachedPowerCount; ++i) t.Values[i] = Reciprocal(CachedPowers[i].Significand);
  return t;
}

static constexpr ReciprocalTable CachedReciprocals = MakeReciprocals();
static constexpr uint64_t TenReciprocal = Reciprocal(0xA000000000000000ULL);
#endif

// ---------------------------------------------------------------------------
// Text to number

// Where the reading of one text stands: next is the 0-based index of the
// first character not yet read.
struct NumberScan {
  const unsigned char* Text;
  int Length;
  int Next;
  bool UsedArithmetic;   // a back-end operation ran, so flags may be up
};

static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The mantissa A of the steps "A = A * 10, then A = A + d". While the
// integer of the digits read so far stays below 2^64 each of those steps is
// exact, so the integer is A exactly; from the digit that would carry it
// past 2^64 on, A is the extended value and every step is rounded.
struct Mantissa {
  uint64_t Integer;
  bool Rounded;     // A is in Value, no longer in Integer
  Extended Value;
};

static const Extended DigitValues[10] = {
    {0, 0},
    {0x8000000000000000ULL, 0x3FFF}, {0x8000000000000000ULL, 0x4000},
    {0xC000000000000000ULL, 0x4000}, {0x8000000000000000ULL, 0x4001},
    {0xA000000000000000ULL, 0x4001}, {0xC000000000000000ULL, 0x4001},
    {0xE000000000000000ULL, 0x4001}, {0x8000000000000000ULL, 0x4002},
    {0x9000000000000000ULL, 0x4002},
};

static void AddDigit(NumberScan& s, Mantissa& m, int d) {
  if (!m.Rounded) {
    if (m.Integer <= (UINT64_MAX - static_cast<uint64_t>(d)) / 10) {
      m.Integer = m.Integer * 10 + static_cast<uint64_t>(d);
      return;
    }
    m.Rounded = true;
    m.Value = ExtFromUInt64(m.Integer);
    s.UsedArithmetic = true;
  }
  m.Value = ExtMul(m.Value, ExtendedTen);
  m.Value = ExtAdd(m.Value, DigitValues[d]);
}

// Below this, A * 10 + 9 still fits 64 bits.
static const uint64_t SafeForAnyDigit = UINT64_MAX / 10;

// Reads a run of decimal digits into m; returns how many.
static inline int ReadDigits(NumberScan& s, Mantissa& m) {
  const int start = s.Next;
  int i = s.Next;
  if (!m.Rounded) {
    uint64_t a = m.Integer;
    unsigned d;
    while (i < s.Length && (d = static_cast<unsigned>(s.Text[i]) - '0') <= 9 && a < SafeForAnyDigit) {
      a = a * 10 + d;
      ++i;
    }
    m.Integer = a;
  }
  while (i < s.Length && IsDigit(s.Text[i])) {
    AddDigit(s, m, s.Text[i] - '0');
    ++i;
  }
  s.Next = i;
  return i - start;
}

static int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the exponent after the "E". Returns 0 with *exponent set, or the
// 1-based failure position.
static int ReadExponent(NumberScan& s, int32_t* exponent) {
  if (s.Next == s.Length) return s.Length + 1;
  bool negative = false;
  if (s.Text[s.Next] == '+') {
    ++s.Next;
  } else if (s.Text[s.Next] == '-') {
    negative = true;
    ++s.Next;
  }
  if (s.Next == s.Length) return s.Length + 1;
  uint32_t value = 0;
  if (s.Text[s.Next] == '$') {
    ++s.Next;
    if (s.Next == s.Length) return s.Length + 1;
    int d;
    while (s.Next < s.Length && (d = HexDigitValue(s.Text[s.Next])) >= 0) {
      if (value >> 28 != 0) return s.Next + 1;   // a set bit would leave the 32 bits
      value = value << 4 | static_cast<uint32_t>(d);
      ++s.Next;
    }
  } else {
    while (s.Next < s.Length && IsDigit(s.Text[s.Next])) {
      if (value >= 268435456u) return s.Next + 1;
      value = value * 10 + static_cast<uint32_t>(s.Text[s.Next] - '0');
      if (value >= 2147483648u) return s.Next + 1;
      ++s.Next;
    }
  }
  if (negative) value = 0u - value;
  int32_t x = static_cast<int32_t>(value);
  if (x < -4998 || x > 4998) return s.Next + 1;
  *exponent = x;
  return 0;
}

// Steps 1 to 10 of the reading; returns 0 with *value set, or the failure
// position.
static int ReadNumber(NumberScan& s, Extended* value) {
  while (s.Next < s.Length && s.Text[s.Next] == ' ') ++s.Next;
  if (s.Next == s.Length) return s.Length + 1;

  bool negative = false;
  if (s.Text[s.Next] == '+' || s.Text[s.Next] == '-') {
    negative = s.Text[s.Next] == '-';
    ++s.Next;
  }

  int mantissaStart = s.Next;
  Mantissa m = {0, false, {0, 0}};
  ReadDigits(s, m);
  int fractionDigits = 0;
  if (s.Next < s.Length && s.Text[s.Next] == '.') {
    ++s.Next;
    fractionDigits = ReadDigits(s, m);
  }
  if (s.Next == mantissaStart) return s.Next + 1;

  int32_t exponent = 0;
  if (s.Next < s.Length && (s.Text[s.Next] == 'E' || s.Text[s.Next] == 'e')) {
    ++s.Next;
    int failure = ReadExponent(s, &exponent);
    if (failure != 0) return failure;
  }

  // |X - F| <= 4998 + 254 fits the 16 bits.
  int k = exponent - fractionDigits;
  Extended v;
  if (KVR_HAVE_WIDE_INTEGER && !m.Rounded && k > -CachedPowerCount && k < CachedPowerCount) {
    // A below 2^64 and a cached P: v is A itself (k = 0, or A = 0, as
    // 0 * P and 0 / P are 0) or one rounded operation whose result cannot
    // leave the normal range, so raises no flag that step 9 tests.
#if KVR_HAVE_WIDE_INTEGER
    if (m.Integer == 0) {
      v = Extended{0, static_cast<uint16_t>(negative ? 0x8000 : 0)};
    } else {
      Unpacked a = UnpackInteger(m.Integer);
      if (k != 0) {
        int n = k < 0 ? -k : k;
        Unpacked p = UnpackNormal(CachedPowers[n]);
        a = k > 0 ? RoundedProduct(a, p) : RoundedQuotient(a, p, CachedReciprocals.Values[n]);
      }
      v = PackUnpacked(a, negative);
    }
#endif
  } else {
    Extended a = m.Rounded ? m.Value : ExtFromUInt64(m.Integer);
    v = ScaleByPowerOfTen(a, static_cast<int16_t>(k));
    s.UsedArithmetic = true;
    if (negative) v = ExtNeg(v);
  }

  if (s.UsedArithmetic && (ExtendedFlags() & (FlagInvalid | FlagOverflow))) return s.Next + 1;
  if (s.Next < s.Length) return s.Next + 1;
  *value = v;
  return 0;
}

// The temporary setting of the conversion (every fault masked, 64-bit
// precision, nearest) is the back ends' own: nothing here calls
// CheckArithmetic, so only the flags need clearing. Clearing flags that are
// already clear changes nothing, and the x87's FNCLEX costs more than the
// rest of a short conversion, so the flags are read first.
Extended ParseReal(const unsigned char* text, int length, uint16_t* position) {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  NumberScan s = {text, length, 0, false};
  Extended value = {0, 0};
  *position = static_cast<uint16_t>(ReadNumber(s, &value));
  if (s.UsedArithmetic && ExtendedFlags() != 0) ClearExtendedFlags();
  return value;
}

// ---------------------------------------------------------------------------
// Number to text

// The integer held by an integral extended value 0 <= S < 2^64.
static uint64_t IntegralValue(Extended s) {
  int e = (s.SignExponent & 0x7FFF) - 16383;
  if (e < 0) return 0;
  if (e > 63) return UINT64_MAX;
  return s.Significand >> (63 - e);
}

static const char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the 9 digits of v < 10^9, leading zeros included.
static void WriteNineDigits(uint32_t v, char* out) {
  uint32_t high = v / 10000000;          // the first two digits
  uint32_t low = v % 10000000;           // seven more
  std::memcpy(out, DigitPairs + 2 * high, 2);
  std::memcpy(out + 2, DigitPairs + 2 * (low / 100000), 2);
  low %= 100000;
  std::memcpy(out + 4, DigitPairs + 2 * (low / 1000), 2);
  low %= 1000;
  std::memcpy(out + 6, DigitPairs + 2 * (low / 10), 2);
  out[8] = static_cast<char>('0' + low % 10);
}

int FormatReal(Extended x, int16_t width, char* out) {
  int n = width - 8;
  if (n < 2) n = 2;
  if (n > 18) n = 18;

  bool negative = ExtIsNegative(x);
  Extended magnitude = ExtAbs(x);
  char g[18];
  int d = 0;
  if ((magnitude.SignExponent & 0x7FFF) == 0) {
    std::memset(g, '0', sizeof g);
  } else {
    int b = (magnitude.SignExponent & 0x7FFF) - 16383;
    d = (b * 19728) >> 16;   // floor: the shift keeps the sign
    int k = 17 - d;
    uint64_t digits;
    if (KVR_HAVE_WIDE_INTEGER && k > -CachedPowerCount && k < CachedPowerCount &&
        (magnitude.Significand >> 63) != 0) {
      // Every Real48 value: |x| from 2^-128 to 2^127 gives |k| <= 56, and
      // S lies between 10^16 and 10^19, well inside the normal range.
#if KVR_HAVE_WIDE_INTEGER
      Unpacked v = UnpackNormal(magnitude);
      int n = k < 0 ? -k : k;
      Unpacked p = UnpackNormal(CachedPowers[n]);
      digits = NearestInteger(k >= 0 ? RoundedProduct(v, p) : RoundedQuotient(v, p, CachedReciprocals.Values[n]));
      if (digits >= TenTo18) {
        digits = NearestInteger(RoundedQuotient(UnpackInteger(digits), UnpackNormal(ExtendedTen), TenReciprocal));
        ++d;
      }
#endif
    } else {
      Extended s = ExtRoundToIntegral(ScaleByPowerOfTen(magnitude, static_cast<int16_t>(k)));
      if (ExtLessEqual(ExtendedTenTo18, s)) {
        s = ExtRoundToIntegral(ExtDiv(s, ExtendedTen));
        ++d;
      }
      digits = IntegralValue(s);
    }
    // Every finite value from a Real48 gives 10^17 <= S < 10^18. Other
    // values (non-finite ones, or rounding up to 10^18 after the division)
    // would need a 19th digit; they keep 18 and move the exponent.
    while (digits >= TenTo18) {
      digits /= 10;
      ++d;
    }
    WriteNineDigits(static_cast<uint32_t>(digits / 1000000000), g);
    WriteNineDigits(static_cast<uint32_t>(digits % 1000000000), g + 9);

    // Rounding to n digits looks at digit n + 1 alone: the 18 digits are
    // already rounded once.
    if (n < 18 && g[n] >= '5') {
      int i = n - 1;
      while (i >= 0 && g[i] == '9') {
        g[i] = '0';
        --i;
      }
      if (i >= 0) {
        ++g[i];
      } else {
        g[0] = '1';
        ++d;
      }
    }
  }

  int length = 0;
  out[length++] = negative ? '-' : ' ';
  out[length++] = g[0];
  out[length++] = '.';
  std::memcpy(out + length, g + 1, static_cast<size_t>(n - 1));
  length += n - 1;
  out[length++] = 'E';
  out[length++] = d < 0 ? '-' : '+';
  int exponent = d < 0 ? -d : d;   // at most 4933 for any finite value
  std::memcpy(out + length, DigitPairs + 2 * (exponent / 100), 2);
  std::memcpy(out + length + 2, DigitPairs + 2 * (exponent % 100), 2);
  length += 4;

  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return length;
}

int FormatInteger(int32_t i, char* out) {
  int length = 0;
  uint32_t magnitude = static_cast<uint32_t>(i);
  if (i < 0) {
    out[length++] = '-';
    magnitude = 0u - magnitude;
  }
  char reversed[10];
  int count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) out[length++] = reversed[--count];
  return length;
}
