// FormatReal (the steps W1..W11 of numbers/number_text.h) and
// FormatInteger.
#include <cstring>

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

  // W11. Clearing flags that are already clear changes nothing, and the
  // x87's FNCLEX costs more than the rest of a short conversion
  // (NumberText.FormatRealLeavesTheFlagsClear).
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return n + 8;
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
      // Every Real48 value: |x| from 2^-128 to 2^127 gives |k| <= 56, and
      // S lies between 10^16 and 10^19, well inside the normal range. W6's
      // scaling is the one-rounding ScaleByCachedPower (whose comment says
      // why it gives the bits of the steps), W7's division by ten one
      // RoundedQuotient, and the roundings to an integer in W6 and W8 are
      // NearestInteger; ExactStepsAgainstBackEnd holds both against the
      // back ends.
      digits = NearestInteger(ScaleByCachedPower(UnpackNormal(magnitude), k));
      if (digits >= TenTo18) {
        digits = NearestInteger(RoundedQuotient(UnpackInteger(digits), UnpackNormal(ExtendedTen), TenReciprocal));
        ++d;
      }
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
