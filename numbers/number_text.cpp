// Number text in and out: scaling by powers of ten, ParseReal, FormatReal
// and FormatInteger.
//
// Both conversions follow their fixed sequences of rounded extended
// operations, so the bits they give are those of the sequence, not of the
// correctly rounded decimal value. Where a step is done here without the
// back end (digit accumulation in a 64-bit integer, the cached factors P,
// one rounded multiply or divide on integers, digit extraction), it is only
// where the step's result is exact or fixed, or where the one correctly
// rounded result cannot leave the normal range, so the bits cannot differ;
// the unit tests hold every shortcut against the plain steps in both back
// ends.
#include "numbers/number_text.h"

#include <bit>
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


// Eight characters from text as one little-endian word.
static uint64_t LoadEight(const unsigned char* text) {
  uint64_t word;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&word, text, 8);
  } else {
    word = 0;
    for (int i = 7; i >= 0; --i) word = word << 8 | text[i];
  }
  return word;
}

// Bit 7 of each byte of the result is set where word's byte is not a digit
// '0'..'9'. Each byte is tested alone: the sums cannot carry across bytes.
static uint64_t NonDigitBytes(uint64_t word) {
  const uint64_t high = 0x8080808080808080ULL;
  uint64_t low7 = word & ~high;
  uint64_t aboveNine = low7 + 0x4646464646464646ULL;    // bit 7 set from 0x3A up
  uint64_t fromZero = low7 + 0x5050505050505050ULL;     // bit 7 set from 0x30 up
  return ((word & high) | aboveNine | ~fromZero) & high;
}

// The number written by the n (1..8) digit bytes at the bottom of word, the
// first digit in the lowest byte: they are moved to the top, '0' bytes fill
// in below, and pairs, fours and the eight are combined by one multiply
// each.
static uint64_t DigitsValue(uint64_t word, int n) {
  if (n == 1) return (word & 0xFF) - '0';
  if (n < 8) word = word << (8 * (8 - n)) | 0x3030303030303030ULL >> (8 * n);
  word -= 0x3030303030303030ULL;
  word = word * 10 + (word >> 8);
  word = ((word & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32)) +
          ((word >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32))) >> 32;
  return word & 0xFFFFFFFF;
}

static const uint64_t SmallPowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// SafeFor[n]: the largest A for which A * 10^n + (10^n - 1) fits 64 bits.
struct SafeTable {
  uint64_t Values[9];
};
static constexpr SafeTable MakeSafeTable() {
  SafeTable t{};
  uint64_t p = 1;
  for (int n = 0; n <= 8; ++n, p *= 10) t.Values[n] = (UINT64_MAX - (p - 1)) / p;
  return t;
}
static constexpr SafeTable SafeFor = MakeSafeTable();

// The digits from text[i] on, once the integer is near 2^64: exact steps up
// to the digit that would pass it, rounded extended steps from there.
// Returns the index after the run.
[[gnu::noinline]] static int ReadRoundedDigits(const unsigned char* text, int i, int length, Mantissa& m) {
  for (; i < length && IsDigit(text[i]); ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    if (!m.Rounded) {
      if (m.Integer <= (UINT64_MAX - d) / 10) {
        m.Integer = m.Integer * 10 + d;
        continue;
      }
      m.Rounded = true;
      m.Value = ExtFromUInt64(m.Integer);
    }
    m.Value = ExtMul(m.Value, ExtendedTen);
    m.Value = ExtAdd(m.Value, DigitValues[d]);
  }
  return i;
}

// The eight bytes from text[i] as one word, for a text of 8 bytes or more.
// Near the end the load ends at the last byte and is shifted, so that zero
// bytes (not digits) stand for what lies beyond.
static uint64_t WordAt(const unsigned char* text, int i, int length) {
  int available = length - i;
  if (available >= 8) return LoadEight(text + i);
  if (available <= 0) return 0;
  return LoadEight(text + length - 8) >> (8 * (8 - available));
}

// How many digits word starts with, 0..8.
static int LeadingDigits(uint64_t word) {
  uint64_t nonDigits = NonDigitBytes(word);
  return nonDigits != 0 ? std::countr_zero(nonDigits) / 8 : 8;
}

// Reads the run of decimal digits from text[i] into m; returns the index
// after it. Up to eight digits at a time, read from one word, are that many
// exact steps while the integer stays below 2^64.
static inline int ReadDigits(const unsigned char* text, int i, int length, Mantissa& m) {
  if (m.Rounded) return ReadRoundedDigits(text, i, length, m);
  uint64_t a = m.Integer;
  if (length < 8) {
    // Seven digits at most: far below 2^64.
    unsigned d;
    for (; i < length && (d = static_cast<unsigned>(text[i]) - '0') <= 9; ++i) a = a * 10 + d;
    m.Integer = a;
    return i;
  }
  for (;;) {
    uint64_t word = WordAt(text, i, length);
    int n = LeadingDigits(word);
    if (n == 0 || a > SafeFor.Values[n]) break;
    a = a * SmallPowersOfTen[n] + DigitsValue(word, n);
    i += n;
    if (n < 8) break;
  }
  m.Integer = a;
  // Digits left over only where the integer came near 2^64.
  if (i < length && IsDigit(text[i])) return ReadRoundedDigits(text, i, length, m);
  return i;
}

static int HexDigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads the exponent from text[*next], just after the "E". Returns 0 with
// *exponent set, or the 1-based failure position; *next is the index after
// what was read.
static inline int ReadExponent(const unsigned char* text, int* next, int length, int32_t* exponent) {
  int i = *next;
  if (i == length) return length + 1;
  bool negative = false;
  if (text[i] == '+') {
    ++i;
  } else if (text[i] == '-') {
    negative = true;
    ++i;
  }
  if (i == length) return length + 1;
  uint32_t value = 0;
  if (text[i] == '$') {
    ++i;
    if (i == length) return length + 1;
    int d;
    for (; i < length && (d = HexDigitValue(text[i])) >= 0; ++i) {
      if (value >> 28 != 0) return i + 1;   // a set bit would leave the 32 bits
      value = value << 4 | static_cast<uint32_t>(d);
    }
  } else {
    // The first eight digits come to less than 10^8 < 2^28: neither limit
    // below can stop them.
    if (length >= 8) {
      uint64_t word = WordAt(text, i, length);
      int n = LeadingDigits(word);
      if (n > 0) {
        value = static_cast<uint32_t>(DigitsValue(word, n));
        i += n;
      }
    }
    for (; i < length && IsDigit(text[i]); ++i) {
      if (value >= 268435456u) return i + 1;
      value = value * 10 + static_cast<uint32_t>(text[i] - '0');
      if (value >= 2147483648u) return i + 1;
    }
  }
  *next = i;
  if (negative) value = 0u - value;
  int32_t x = static_cast<int32_t>(value);
  if (x < -4998 || x > 4998) return i + 1;
  *exponent = x;
  return 0;
}

// Steps 1 to 10 of the reading; returns 0 with *value set, or the failure
// position. *usedArithmetic tells whether a back-end operation ran (and so
// whether flags may be up).
static int ReadNumber(const unsigned char* text, int length, Extended* value, bool* usedArithmetic) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;
  if (i == length) return length + 1;

  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }

  int mantissaStart = i;
  Mantissa m = {0, false, {0, 0}};
  i = ReadDigits(text, i, length, m);
  int fractionDigits = 0;
  if (i < length && text[i] == '.') {
    int fractionStart = ++i;
    i = ReadDigits(text, i, length, m);
    fractionDigits = i - fractionStart;
  }
  if (i == mantissaStart) return i + 1;

  int32_t exponent = 0;
  if (i < length && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    int failure = ReadExponent(text, &i, length, &exponent);
    if (failure != 0) {
      *usedArithmetic = m.Rounded;
      return failure;
    }
  }

  // |X - F| <= 4998 + 254 fits the 16 bits.
  int k = exponent - fractionDigits;
  Extended v;
  bool scaled = false;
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
        int power = k < 0 ? -k : k;
        Unpacked p = UnpackNormal(CachedPowers[power]);
        a = k > 0 ? RoundedProduct(a, p) : RoundedQuotient(a, p, CachedReciprocals.Values[power]);
      }
      v = PackUnpacked(a, negative);
    }
#endif
  } else {
    Extended a = m.Rounded ? m.Value : ExtFromUInt64(m.Integer);
    v = ScaleByPowerOfTen(a, static_cast<int16_t>(k));
    scaled = true;
    if (negative) v = ExtNeg(v);
  }
  *usedArithmetic = m.Rounded || scaled;

  if (*usedArithmetic && (ExtendedFlags() & (FlagInvalid | FlagOverflow))) return i + 1;
  if (i < length) return i + 1;
  *value = v;
  return 0;
}

#if KVR_HAVE_WIDE_INTEGER
// The bytes text[0..length) for 1 <= length <= 8 as one little-endian word,
// text[0] in the lowest byte, with loads that stay inside the text: two
// overlapping loads from both ends, whose shared bytes are the same. What
// lies above the text in the word is not defined.
static uint64_t LoadUpToEight(const unsigned char* text, int length) {
  if (length == 8) return LoadEight(text);
  if (length >= 4) {
    uint32_t first, last;
    std::memcpy(&first, text, 4);
    std::memcpy(&last, text + length - 4, 4);
    if constexpr (std::endian::native != std::endian::little) {
      first = __builtin_bswap32(first);
      last = __builtin_bswap32(last);
    }
    return static_cast<uint64_t>(first) | static_cast<uint64_t>(last) << (8 * (length - 4));
  }
  return static_cast<uint64_t>(text[0]) | static_cast<uint64_t>(text[length / 2]) << (8 * (length / 2)) |
         static_cast<uint64_t>(text[length - 1]) << (8 * (length - 1));
}

// The plain form of nearly every field of a drawing, for texts of up to 16
// characters: an optional sign, then digits with at most one point among or
// around them, at least one digit, nothing else. For it the steps come to:
// A, the integer of all the digits (below 10^16, so every step of its
// reading is exact), F, the number of digits after the point, and
// v = A / 10^F (one rounded division, or A itself), negated for "-". That is
// what the general reading below computes for the same text; here the text
// is classified in one pass over one or two words, text[0] in the lowest
// byte. The point is taken out and the sign dropped by moving the bytes
// above them down, so that the digits stand in order from byte 0.

// v from A and F, as above.
[[gnu::always_inline]] static inline Extended PlainValue(uint64_t a, int fractionDigits, bool negative) {
  if (a == 0) return Extended{0, static_cast<uint16_t>(negative ? 0x8000 : 0)};
  Unpacked v = UnpackInteger(a);
  if (fractionDigits != 0) {
    v = RoundedQuotient(v, UnpackNormal(CachedPowers[fractionDigits]), CachedReciprocals.Values[fractionDigits]);
  }
  return PackUnpacked(v, negative);
}

// The plain form in one word, for 1 to 8 characters.
static bool ReadShortPlainNumber(const unsigned char* text, int length, Extended* value) {
  uint64_t word = LoadUpToEight(text, length);
  unsigned char first = static_cast<unsigned char>(word);
  int start = first == '-' || first == '+' ? 1 : 0;
  // The non-digit bytes of text[start..length): none, or one point.
  uint64_t inText = ~uint64_t{0} >> (64 - 8 * length);
  uint64_t nonDigits = NonDigitBytes(word) & inText & (~uint64_t{0} << (8 * start));
  int digitCount = length - start;
  int fractionDigits = 0;
  if (nonDigits != 0) {
    int point = std::countr_zero(nonDigits) / 8;
    if (nonDigits != uint64_t{0x80} << (8 * point) || text[point] != '.') return false;
    uint64_t below = (uint64_t{1} << (8 * point)) - 1;
    word = (word & below) | ((word >> 8) & ~below);
    --digitCount;
    fractionDigits = length - 1 - point;
  }
  if (digitCount == 0) return false;
  *value = PlainValue(DigitsValue(word >> (8 * start), digitCount), fractionDigits, first == '-');
  return true;
}

// The plain form in two words, for 9 to 16 characters: text[0..8) and
// text[8..length).
static bool ReadLongPlainNumber(const unsigned char* text, int length, Extended* value) {
  uint64_t low = LoadEight(text);
  uint64_t high = LoadEight(text + length - 8) >> (8 * (16 - length));
  unsigned char first = static_cast<unsigned char>(low);
  int start = first == '-' || first == '+' ? 1 : 0;
  uint64_t lowNonDigits = NonDigitBytes(low) & (~uint64_t{0} << (8 * start));
  uint64_t highNonDigits = NonDigitBytes(high) & (~uint64_t{0} >> (8 * (16 - length)));
  int digitCount = length - start;
  int fractionDigits = 0;
  if ((lowNonDigits | highNonDigits) != 0) {
    if (lowNonDigits != 0 && highNonDigits != 0) return false;
    bool inLow = lowNonDigits != 0;
    uint64_t nonDigits = inLow ? lowNonDigits : highNonDigits;
    int byte = std::countr_zero(nonDigits) / 8;
    int point = inLow ? byte : 8 + byte;
    if (nonDigits != uint64_t{0x80} << (8 * byte) || text[point] != '.') return false;
    uint64_t below = (uint64_t{1} << (8 * byte)) - 1;
    if (inLow) {
      low = (low & below) | ((low >> 8) & ~below) | high << 56;
      high >>= 8;
    } else {
      high = (high & below) | ((high >> 8) & ~below);
    }
    --digitCount;
    fractionDigits = length - 1 - point;
  }
  if (start != 0) {
    low = low >> 8 | high << 56;
    high >>= 8;
  }
  // At least 16 - 2 = 7 digits remain.
  uint64_t a = digitCount <= 8 ? DigitsValue(low, digitCount)
                               : DigitsValue(low, 8) * SmallPowersOfTen[digitCount - 8] +
                                     DigitsValue(high, digitCount - 8);
  *value = PlainValue(a, fractionDigits, first == '-');
  return true;
}

// The written form of FormatReal at width 23, which the program reads back
// when its output is filtered again: a blank or "-", d1, ".", d2..d15, "E",
// a sign and four exponent digits. Its steps come to A, the 15-digit
// integer (exact), and v = A scaled by 10^(X - 14), one rounded operation
// with a cached power while |X - 14| < 64; outside that range the general
// reading takes over. The blank is a leading blank, skipped.
static bool ReadWrittenNumber(const unsigned char* text, Extended* value) {
  uint64_t head = LoadEight(text);          // sign, d1, ".", d2..d6
  uint64_t middle = LoadEight(text + 8);    // d7..d14
  uint64_t tail = LoadEight(text + 15);     // d14, d15, "E", sign, 4 digits
  // Non-digits exactly at the sign, the point, "E" and the exponent sign.
  if (NonDigitBytes(head) != 0x0000000000800080ULL || NonDigitBytes(middle) != 0 ||
      NonDigitBytes(tail) != 0x0000000080800000ULL)
    return false;
  unsigned char sign = text[0], e = text[17], exponentSign = text[18];
  if ((sign != ' ' && sign != '-') || text[2] != '.' || (e != 'E' && e != 'e') ||
      (exponentSign != '+' && exponentSign != '-'))
    return false;
  int32_t exponent = static_cast<int32_t>(DigitsValue(tail >> 32, 4));
  if (exponentSign == '-') exponent = -exponent;
  int k = exponent - 14;
  if (k <= -CachedPowerCount || k >= CachedPowerCount) return false;
  uint64_t a = static_cast<uint64_t>(text[1] - '0') * 100000000000000ULL +
               DigitsValue(LoadEight(text + 3), 8) * 1000000 + DigitsValue(LoadEight(text + 11), 6);
  bool negative = sign == '-';
  if (a == 0) {
    *value = Extended{0, static_cast<uint16_t>(negative ? 0x8000 : 0)};
    return true;
  }
  Unpacked v = UnpackInteger(a);
  if (k != 0) {
    int power = k < 0 ? -k : k;
    Unpacked p = UnpackNormal(CachedPowers[power]);
    v = k > 0 ? RoundedProduct(v, p) : RoundedQuotient(v, p, CachedReciprocals.Values[power]);
  }
  *value = PackUnpacked(v, negative);
  return true;
}

// False, with nothing set, for every text that is not of the plain or the
// written form.
static bool ReadPlainNumber(const unsigned char* text, int length, Extended* value) {
  if (length >= 1 && length <= 8) return ReadShortPlainNumber(text, length, value);
  if (length >= 9 && length <= 16) return ReadLongPlainNumber(text, length, value);
  if (length == 23) return ReadWrittenNumber(text, value);
  return false;
}
#endif

// The temporary setting of the conversion (every fault masked, 64-bit
// precision, nearest) is the back ends' own: nothing here calls
// CheckArithmetic, so only the flags need clearing. Clearing flags that are
// already clear changes nothing, and the x87's FNCLEX costs more than the
// rest of a short conversion, so the flags are read first.
// Steps 1 to 10 for any text, with the flags cleared at the end when an
// operation may have raised them.
[[gnu::noinline]] static Extended ReadAnyNumber(const unsigned char* text, int length, uint16_t* position) {
  Extended value = {0, 0};
  bool usedArithmetic = false;
  *position = static_cast<uint16_t>(ReadNumber(text, length, &value, &usedArithmetic));
  if (usedArithmetic && ExtendedFlags() != 0) ClearExtendedFlags();
  return value;
}

Extended ParseReal(const unsigned char* text, int length, uint16_t* position) {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
#if KVR_HAVE_WIDE_INTEGER
  Extended value;
  if (ReadPlainNumber(text, length, &value)) {
    *position = 0;
    return value;
  }
#endif
  return ReadAnyNumber(text, length, position);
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

// The powers of ten that fit 64 bits, 10^0 to 10^19.
static constexpr uint64_t TenToThe[20] = {
    1ULL,
    10ULL,
    100ULL,
    1000ULL,
    10000ULL,
    100000ULL,
    1000000ULL,
    10000000ULL,
    100000000ULL,
    1000000000ULL,
    10000000000ULL,
    100000000000ULL,
    1000000000000ULL,
    10000000000000ULL,
    100000000000000ULL,
    1000000000000000ULL,
    10000000000000000ULL,
    100000000000000000ULL,
    1000000000000000000ULL,
    10000000000000000000ULL,
};

static void WriteTwoDigits(uint32_t v, char* out) { std::memcpy(out, DigitPairs + 2 * v, 2); }

// The eight digits of v < 10^8, leading zeros included: two halves of four,
// each two pairs, so the divisions of the halves do not wait for each other.
static void WriteEightDigits(uint32_t v, char* out) {
  uint32_t high = v / 10000;
  uint32_t low = v % 10000;
  WriteTwoDigits(high / 100, out);
  WriteTwoDigits(high % 100, out + 2);
  WriteTwoDigits(low / 100, out + 4);
  WriteTwoDigits(low % 100, out + 6);
}

// The count (0..18) digits of v < 10^count, leading zeros included, pairs
// from the right.
static void WriteDigits(uint64_t v, int count, char* out) {
  while (count >= 2) {
    count -= 2;
    WriteTwoDigits(static_cast<uint32_t>(v % 100), out + count);
    v /= 100;
  }
  if (count == 1) out[0] = static_cast<char>('0' + v);
}

// Steps 9 to 11 of FormatReal for S = digits (below 10^18) and the decimal
// exponent d: the text, and the flags cleared.
//
// S written as 18 digits g1..g18 is rounded to n digits by g(n+1) alone
// (the 18 digits are already rounded once): g(n+1) is 5 or more exactly
// when the dropped digits come to half of 10^(18-n) or more. A carry out of
// g1 (all n digits 9) gives 1 followed by zeros and D + 1. digits is below
// 10^18, so neither the sum below nor the carry can pass 2^64.
[[gnu::always_inline]] static inline int WriteRealText(bool negative, uint64_t digits, int d, int n, char* out) {
  uint64_t shown = digits;
  if (n < 18) {
    uint64_t unit = TenToThe[18 - n];
    // digits / unit, plus 1 when the rest is half a unit or more.
    shown = (digits + unit / 2) / unit;
    if (shown == TenToThe[n]) {
      shown = TenToThe[n - 1];
      ++d;
    }
  }

  // Sign, g1, ".", g2..gn, "E", exponent sign, four exponent digits.
  out[0] = negative ? '-' : ' ';
  uint64_t rest = shown % TenToThe[n - 1];
  out[1] = static_cast<char>('0' + shown / TenToThe[n - 1]);
  out[2] = '.';
  if (n == 15) {
    // The width every record uses: 14 digits as six and eight.
    uint32_t high = static_cast<uint32_t>(rest / 100000000);
    WriteTwoDigits(high / 10000, out + 3);
    WriteTwoDigits(high / 100 % 100, out + 5);
    WriteTwoDigits(high % 100, out + 7);
    WriteEightDigits(static_cast<uint32_t>(rest % 100000000), out + 9);
  } else {
    WriteDigits(rest, n - 1, out + 3);
  }
  char* e = out + n + 2;
  e[0] = 'E';
  e[1] = d < 0 ? '-' : '+';
  int exponent = d < 0 ? -d : d;   // at most 4933 for any finite value
  WriteTwoDigits(static_cast<uint32_t>(exponent / 100), e + 2);
  WriteTwoDigits(static_cast<uint32_t>(exponent % 100), e + 4);

  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return n + 8;
}

int FormatReal(Extended x, int16_t width, char* out) {
  int n = width - 8;
  if (n < 2) n = 2;
  if (n > 18) n = 18;

  bool negative = ExtIsNegative(x);
  Extended magnitude = ExtAbs(x);
  // S, the 18 digits as one integer (0 for zero), and the decimal exponent D.
  uint64_t digits = 0;
  int d = 0;
  if ((magnitude.SignExponent & 0x7FFF) != 0) {
    int b = (magnitude.SignExponent & 0x7FFF) - 16383;
    d = (b * 19728) >> 16;   // floor: the shift keeps the sign
    int k = 17 - d;
    if (KVR_HAVE_WIDE_INTEGER && k > -CachedPowerCount && k < CachedPowerCount &&
        (magnitude.Significand >> 63) != 0) {
      // Every Real48 value: |x| from 2^-128 to 2^127 gives |k| <= 56, and
      // S lies between 10^16 and 10^19, well inside the normal range.
#if KVR_HAVE_WIDE_INTEGER
      Unpacked v = UnpackNormal(magnitude);
      int power = k < 0 ? -k : k;
      Unpacked p = UnpackNormal(CachedPowers[power]);
      digits = NearestInteger(k >= 0 ? RoundedProduct(v, p) : RoundedQuotient(v, p, CachedReciprocals.Values[power]));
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
    // Every Real48 value gives 10^17 <= S < 10^18. Finite extended values
    // stay below 10^18 too (below 2^-680 the estimate of D can be one too
    // high, and S then starts with a 0 digit, as the steps give it). Only a
    // non-finite x, which no caller passes, comes here with more; it keeps
    // 18 digits and moves the exponent, so the text keeps its length.
    while (digits >= TenTo18) {
      digits /= 10;
      ++d;
    }
  }
  // n is a constant in each call, so that every division by a power of ten
  // becomes a multiplication.
  if (n == 15) return WriteRealText(negative, digits, d, 15, out);
  return WriteRealText(negative, digits, d, n, out);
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
