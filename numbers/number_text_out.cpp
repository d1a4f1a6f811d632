// FormatReal (the steps W1..W11 of numbers/number_text.h) and
// FormatInteger.
#include <cstring>

#include "numbers/digit_pairs.h"
#include "numbers/exact_steps.h"
#include "numbers/extended.h"
#include "numbers/number_text.h"
#include "numbers/power_of_ten.h"

// 10^18, exact (5^18 < 2^64): the bound of W7.
static const uint64_t TenTo18 = 1000000000000000000ULL;
static const Extended ExtendedTenTo18 = {0xDE0B6B3A76400000ULL, 0x403A};
static constexpr uint64_t TenReciprocal = Reciprocal(ExtendedTen.Significand);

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

// g1 of shown < 10^15 at out[0] and g2..g15 at out[2..16), out[1] left
// for the point: shown in four parts of four digits, g1g2g3 (below 1000,
// so that its high pair is the single digit g1), g4..g7, g8..g11 and
// g12..g15, each written as its two pairs. The four parts do not wait for
// each other.
[[gnu::always_inline]] static inline void WriteFifteenDigits(uint64_t shown, char* out) {
  uint32_t high = static_cast<uint32_t>(shown / 100000000);   // g1..g7
  uint32_t low = static_cast<uint32_t>(shown % 100000000);    // g8..g15
  uint32_t y0, y1, y2, y3;
  out[0] = static_cast<char>('0' + HighPair(high / 10000, &y0));
  WriteTwoDigits(HighPair(high % 10000, &y1), out + 4);
  WriteTwoDigits(HighPair(low / 10000, &y2), out + 8);
  WriteTwoDigits(HighPair(low % 10000, &y3), out + 12);
  WriteTwoDigits(LowPair(y0), out + 2);
  WriteTwoDigits(LowPair(y1), out + 6);
  WriteTwoDigits(LowPair(y2), out + 10);
  WriteTwoDigits(LowPair(y3), out + 14);
}

// W9 to W11 for S = digits (below 10^18) and the decimal exponent d: the
// text, and the flags cleared.
//
// W9 on the integer instead of the digit string: S written as 18 digits
// g1..g18 is rounded to n digits by g(n+1) alone (the 18 digits are
// already rounded once), and g(n+1) is 5 or more exactly when the dropped
// digits g(n+1)..g18, read as an integer, come to 5 * 10^(17-n) = half of
// unit = 10^(18-n) or more; so (S + unit / 2) / unit is g1..gn with W9's
// increment. A carry out of g1 (all n digits 9) shows as 10^n and gives 1
// followed by zeros and D + 1. S is below 10^18, so neither the sum nor the
// carry can pass 2^64. NumberText.FormatRealWidthsAndCarries and
// NumberTextDifferential.RandomExtendedValuesFormatted hold it against the
// digit-by-digit W9 at every width.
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

  // W10: sign, g1, ".", g2..gn, "E", exponent sign, four exponent digits.
  out[0] = negative ? '-' : ' ';
  uint64_t rest = shown % TenToThe[n - 1];
  out[2] = '.';
  if (n == 15) {
    // The width every record uses.
    WriteFifteenDigits(shown, out + 1);
  } else {
    out[1] = static_cast<char>('0' + shown / TenToThe[n - 1]);
    WriteDigits(rest, n - 1, out + 3);
  }
  char* e = out + n + 2;
  e[0] = 'E';
  e[1] = d < 0 ? '-' : '+';
  int exponent = d < 0 ? -d : d;   // at most 4933 for any finite value
  WriteTwoDigits(static_cast<uint32_t>(exponent / 100), e + 2);
  WriteTwoDigits(static_cast<uint32_t>(exponent % 100), e + 4);

  // W11. Clearing flags that are already clear changes nothing, and the
  // x87's FNCLEX costs more than the rest of a short conversion
  // (NumberText.FormatRealLeavesTheFlagsClear).
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return n + 8;
}

// W6 and W7 for a positive normal |x| = v and k = 17 - D with |k| <
// CachedPowerCount: S, with *d raised by one where W7 divides. Every Real48
// value comes here: |x| from 2^-128 to 2^127 gives |k| <= 56, and S lies
// between 10^16 and 10^19, well inside the normal range. W6's scaling is
// the one-rounding ScaleByCachedPower (whose comment says why it gives the
// bits of the steps), W7's division by ten one RoundedQuotient, and the
// roundings to an integer in W6 and W8 are NearestIntegerFromOne, for
// values from 10^16 (S/10 from 10^17) to below 2^64;
// ExactStepsAgainstBackEnd holds them against the back ends.
[[gnu::always_inline]] static inline uint64_t CachedScaleDigits(Unpacked v, int k, int* d) {
  uint64_t digits = NearestIntegerFromOne(ScaleByCachedPower(v, k));
  if (digits >= TenTo18) {
    digits = NearestIntegerFromOne(RoundedQuotient(UnpackInteger(digits), UnpackNormal(ExtendedTen), TenReciprocal));
    ++*d;
  }
  return digits;
}

// W2's setting is the back ends' own (nothing here calls CheckArithmetic),
// so only the flags need clearing, at W11.
int FormatReal(Extended x, int16_t width, char* out) {
  int n = width - 8;   // W1
  if (n < 2) n = 2;
  if (n > 18) n = 18;

  bool negative = ExtIsNegative(x);   // W3
  Extended magnitude = ExtAbs(x);
  // S, the 18 digits as one integer (0 for zero, W4), and the decimal
  // exponent D.
  uint64_t digits = 0;
  int d = 0;
  if ((magnitude.SignExponent & 0x7FFF) != 0) {
    int b = (magnitude.SignExponent & 0x7FFF) - 16383;   // W5
    d = (b * 19728) >> 16;   // floor: the shift keeps the sign
    int k = 17 - d;
    if (k > -CachedPowerCount && k < CachedPowerCount && (magnitude.Significand >> 63) != 0) {
      digits = CachedScaleDigits(UnpackNormal(magnitude), k, &d);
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

// The exponent part after "E" and its sign for |D| < 100 (every Real48
// value has |D| <= 39): "00" and the pair, as four characters.
struct ExponentDigitsTable {
  char Text[100][4];
};
static constexpr ExponentDigitsTable MakeExponentDigits() {
  ExponentDigitsTable t{};
  for (int i = 0; i < 100; ++i) {
    t.Text[i][0] = '0';
    t.Text[i][1] = '0';
    t.Text[i][2] = static_cast<char>('0' + i / 10);
    t.Text[i][3] = static_cast<char>('0' + i % 10);
  }
  return t;
}
static constexpr ExponentDigitsTable ExponentDigits = MakeExponentDigits();

// FormatReal's steps for x = Real48ToExtended(r), width 23 (n = 15), with
// what that x makes certain taken as known. Its biased exponent is 0 (W4:
// r is zero, x is +0, and the text is the one below) or r's exponent byte
// e + 16254; its significand has bit 63 set, the leading 1 above the 39
// fraction bits and 24 zero bits; so b = e - 129 (W5), and k = 17 - D lies
// within -20..56, where CachedScaleDigits is the path FormatReal takes
// (W6, W7). W9 is WriteRealText's at n = 15, unit 1000, and W10 writes
// the same characters: the sign, g1, ".", g2..g15 by
// WriteFifteenDigits, "E", the exponent sign and |D| < 100 from
// ExponentDigits. The same text as FormatReal, which
// NumberTextDifferential.RandomReal48ValuesAndTheRoundTrip and
// .VectorCorpus hold, with the steps, in both back ends.
int FormatReal48(const Real48& r, char* out) {
  int e = r.Bytes[0];
  if (e == 0) {
    std::memcpy(out, " 0.00000000000000E+0000", 23);
  } else {
    uint64_t fraction = static_cast<uint64_t>(r.Bytes[5] & 0x7F) << 32 | static_cast<uint64_t>(r.Bytes[4]) << 24 |
                        static_cast<uint64_t>(r.Bytes[3]) << 16 | static_cast<uint64_t>(r.Bytes[2]) << 8 |
                        static_cast<uint64_t>(r.Bytes[1]);
    int b = e - 129;
    int d = (b * 19728) >> 16;
    uint64_t digits = CachedScaleDigits(Unpacked{uint64_t{1} << 63 | fraction << 24, b}, 17 - d, &d);
    uint64_t shown = (digits + 500) / 1000;   // W9
    if (shown == 1000000000000000ULL) {
      shown = 100000000000000ULL;
      ++d;
    }
    out[0] = (r.Bytes[5] & 0x80) != 0 ? '-' : ' ';
    out[2] = '.';
    WriteFifteenDigits(shown, out + 1);
    out[17] = 'E';
    out[18] = d < 0 ? '-' : '+';
    std::memcpy(out + 19, ExponentDigits.Text[d < 0 ? -d : d], 4);
  }
  // W11, as in WriteRealText.
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return 23;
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
