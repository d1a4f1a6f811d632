// FormatReal (the steps W1..W11 of numbers/number_text.h) and
// FormatInteger.
#include <bit>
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

// The 15 digits of shown < 10^15 at out[0] and out[2..16), and the point
// at out[1]: shown / 10^8, the first seven digits, is below 10^7.
[[gnu::always_inline]] static inline void WriteShownDigits(uint64_t shown, char* out) {
  uint32_t high = static_cast<uint32_t>(shown / 100000000);
  uint32_t low = static_cast<uint32_t>(shown - uint64_t{high} * 100000000);
  WriteFirstDigitPointAndFourteen(high, low, out);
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
  if (n == 15) {
    // The width every record uses.
    WriteShownDigits(shown, out + 1);
    out[0] = negative ? '-' : ' ';
  } else {
    out[0] = negative ? '-' : ' ';
    out[1] = static_cast<char>('0' + shown / TenToThe[n - 1]);
    out[2] = '.';
    WriteDigits(shown % TenToThe[n - 1], n - 1, out + 3);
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

// The exponent's six characters "E", sign and four digits for D from -64
// to 63, by D + 64, at Text[1..7), and a blank at Text[7]: the steps copy
// the six, and each scale of FormatReal48's table keeps Text[1..8).
struct ExponentTextTable {
  char Text[128][8];
};
static constexpr ExponentTextTable MakeExponentTexts() {
  ExponentTextTable t{};
  for (int i = 0; i < 128; ++i) {
    int d = i - 64, a = d < 0 ? -d : d;
    const char text[8] = {0, 'E', d < 0 ? '-' : '+', '0', '0', static_cast<char>('0' + a / 10),
                          static_cast<char>('0' + a % 10), ' '};
    for (int j = 0; j < 8; ++j) t.Text[i][j] = text[j];
  }
  return t;
}
static constexpr ExponentTextTable ExponentTexts = MakeExponentTexts();

// FormatReal's steps up to W10 for x = Real48ToExtended(r), width 23 (n =
// 15), r not zero, with what that x makes certain taken as known. Its
// biased exponent is r's exponent byte e + 16254; its significand has bit
// 63 set, the leading 1 above the 39 fraction bits and 24 zero bits; so b
// = e - 129 (W5), and k = 17 - D lies within -20..56, where
// CachedScaleDigits is the path FormatReal takes (W6, W7). W9 is
// WriteRealText's at n = 15, unit 1000, and W10 writes the same
// characters: the sign, g1, ".", g2..g15 by WriteShownDigits, and "E", the
// exponent sign and |D| < 100 in four digits. The same text as FormatReal,
// which NumberTextDifferential.RandomReal48ValuesAndTheRoundTrip and
// .VectorCorpus hold, with the steps, in both back ends. FormatReal48
// takes it where its shortcut below is not sure of the digits.
[[gnu::noinline]] static void FormatReal48BySteps(const Real48& r, char* out) {
  uint64_t fraction = static_cast<uint64_t>(r.Bytes[5] & 0x7F) << 32 | static_cast<uint64_t>(r.Bytes[4]) << 24 |
                      static_cast<uint64_t>(r.Bytes[3]) << 16 | static_cast<uint64_t>(r.Bytes[2]) << 8 |
                      static_cast<uint64_t>(r.Bytes[1]);
  int b = r.Bytes[0] - 129;
  int d = (b * 19728) >> 16;
  uint64_t digits = CachedScaleDigits(Unpacked{uint64_t{1} << 63 | fraction << 24, b}, 17 - d, &d);
  uint64_t shown = (digits + 500) / 1000;   // W9
  if (shown == 1000000000000000ULL) {
    shown = 100000000000000ULL;
    ++d;
  }
  WriteShownDigits(shown, out + 1);
  out[0] = (r.Bytes[5] & 0x80) != 0 ? '-' : ' ';
  std::memcpy(out + 17, ExponentTexts.Text[d + 64] + 1, 6);
}

// FormatReal48BySteps for the value whose six bytes are word's low 48 bits,
// and with Blank the blank after the text. The Real48 is made here, so that
// the caller's call is its last step and the caller needs no stack.
template <bool Blank>
[[gnu::noinline]] static void FormatReal48WordBySteps(uint64_t word, char* out) {
  FormatReal48BySteps(Real48FromWord(word), out);
  if constexpr (Blank) out[23] = ' ';
}

// The scaling of FormatReal48 by one multiplication per value.
//
// A Real48 of exponent byte e and 40-bit significand m (its leading 1 in
// bit 39) is v = m * 2^(e - 168). FormatReal's steps for it (W5 to W9 at
// n = 15) come to a function of one real number Q = v * R, R the factor
// of W6's one rounding: the cached power P = CachedPowers[k] for k = 17 -
// D >= 0, 1 / P for k < 0 (ScaleByCachedPower, the path every Real48
// takes; P is exact for every k < 0 it meets). X is Q rounded to 64 bits
// and S is X rounded to an integer (W6). Below 10^18 the shown digits are
// floor((S + 500) / 1000) (W9); from 10^18 up S is divided by ten first
// (W7) and D is one higher. The shown digits step up by one where Q passes
// a threshold, and as a function of
//   U = Q / 1000 + c (S below 10^18), or U = Q / 10000 + c (from 10^18),
// with c = 0.5005, every threshold lies within 10^-4 below an integer:
//   - below 10^18 the digits reach s + 1 where S reaches 1000 s + 500,
//     that is where X reaches 1000 s + 499.5 (a tie goes to the even 1000
//     s + 500). X, below 2^60, has 4 bits or more below its units, so Q's
//     threshold lies within half of X's last place (2^-5) below that, and
//     U's within 2^-5 / 1000 below 0.4995 + c, an integer;
//   - from 10^18 up the digits reach s + 1 where S / 10, rounded to 64
//     bits and then to an integer, reaches 1000 s + 500, that is where S
//     reaches 10000 s + 4995 (the quotient's last place is 2^-3 at most,
//     too fine to take a tenth across the half, and 1000 s + 499.5 is a
//     tie that goes up). S does where X passes 10000 s + 4994.5, and Q
//     within X's last place (1 at most, below 2^64) of that, so that U's
//     threshold lies within [0.4994, 0.4995] + c.
// Between thresholds the shown digits are floor(U), D is D, or D + 1 from
// 10^18 up; a 10^15 there (all nines rounded up) would be W9's carry:
// 10^14 and D + 1.
//
// U is computed as (m << Shift) * Factor / 2^64 + c, with a 64-bit Factor
// per exponent byte and case, rounded to nearest from the exact rational,
// so that it errs by at most (m << Shift) / 2^65 < 2^-14 (m << Shift is
// below 2^51, which the table's making checks). Where U's 64 bits below
// the units lie within W = 2^-10 of an integer, a threshold may lie
// between the computed U and the true one, and FormatReal48 takes the
// steps instead (about one value in 500). Elsewhere floor(U) is the steps'
// digits, and so is floor(U + W), which is what is computed: U + W and its
// 64 bits below the units from one 128-bit sum, those bits below 2W
// exactly where U lies within the window. Which case applies is read from
// m: the second from W7From on, where U by the first case's factor reaches
// 10^15 + W, Q then being above 10^18 - 499.6, so that S + 500 reaches
// 10^18: there both cases give 1.00000000000000E+(D+1), whether S reaches
// 10^18 or not. Below it S stays below 10^18, and the first case's
// floor(U + W) reaches 10^15 only within the window. The second case's U +
// W stays below 10^15 in every row, which the table's making checks, so
// that no carry is left to the text: where W9 carries, U lies in the window
// or in the second case.
//
// NumberTextDifferential.Real48OfEveryExponentWhereTheDigitsRound holds
// FormatReal48 against the steps for values of every exponent byte, those
// nearest the thresholds among them, in both back ends, and
// .Real48OfEveryExponentAroundTheNextDecade those either side of the move
// to the next decade, where the second case begins.

struct ShownScale {
  uint64_t Factor;
  // Shift, then the text of the case's exponent (D, or D + 1 in the
  // second case) as ExponentTexts has it after its first blank: "E", sign,
  // four digits and a blank. The text with a blank after it takes the
  // eight bytes in one store at its character 16, where the digits' store
  // then puts the last digit over Shift.
  char ShiftAndExponent[8];
};
// By exponent byte (row 0 unused): the first m of the second case, 2^40
// where there is none, and the two cases' scales, apart so that a row of
// each is a power of two bytes.
struct ShownScaleTable {
  uint64_t W7From[256];
  ShownScale Scale[512];   // 2 e, and 2 e + 1 for the second case
};

// c = 0.5005 as the 64 bits below the units, and the half-width of the
// window around an integer in which U is too near a threshold.
static constexpr uint64_t ShownOffset = HalfUnit + UINT64_MAX / 2000;
static constexpr uint64_t ShownWindow = uint64_t{1} << 54;   // 2^-10
static_assert(ShownOffset < UINT64_MAX - ShownWindow, "c and the half-width add without a carry");
static constexpr uint64_t ShownOffsetAndWindow = ShownOffset + ShownWindow;

// round(numerator * 2^t / divisor) for the smallest t >= 0 that brings it
// to 2^63 or more (numerator / divisor below 2^63), and that t. The
// quotient is found bit by bit, so that 2^t may pass 128 bits.
static constexpr uint64_t NormalizedRatio(uint64_t numerator, UInt128 divisor, int* t) {
  UInt128 quotient = 0, remainder = 0;
  *t = 0;
  for (int i = 63; i >= 0 || quotient >> 63 == 0; --i) {
    remainder = remainder << 1 | (i >= 0 ? numerator >> i & 1 : 0);
    quotient <<= 1;
    if (remainder >= divisor) {
      remainder -= divisor;
      quotient |= 1;
    }
    if (i < 0) ++*t;
  }
  quotient += remainder * 2 >= divisor ? 1 : 0;
  return quotient >> 64 == 0 ? static_cast<uint64_t>(quotient) : throw "factor past 64 bits";
}

// The scale for b = e - 129, k = 17 - D and a divisor of 1000 or 10000:
// U - c = m * 2^(b - 39) * R / divisor = (m << Shift) * Factor / 2^64.
static constexpr ShownScale MakeShownScale(int b, int k, uint64_t divisor, int exponent) {
  int t = 0;
  uint64_t factor = 0;
  int shift = 0;
  if (k >= 0) {
    // R = P's significand * 2^(p - 63): Shift + t - 64 = b - 39 + p - 63.
    Extended p = CachedPowers[k];
    factor = NormalizedRatio(p.Significand, divisor, &t);
    shift = b - 39 + ((p.SignExponent & 0x7FFF) - 16383) - 63 + 64 - t;
  } else {
    // R = 1 / 10^-k, exact (CachedPowers[-k], -k <= 27): Shift + t - 64 = b - 39.
    UInt128 power = 1;
    for (int i = 0; i < -k; ++i) power *= 10;
    factor = NormalizedRatio(1, power * divisor, &t);
    shift = b - 39 + 64 - t;
  }
  if (shift < 0 || ((uint64_t{1} << 40) - 1) << shift >> 51 != 0) throw "shift out of range";
  if (exponent < -64 || exponent > 63) throw "exponent past the texts";
  ShownScale scale{factor, {}};
  scale.ShiftAndExponent[0] = static_cast<char>(shift);
  for (int j = 1; j < 8; ++j) scale.ShiftAndExponent[j] = ExponentTexts.Text[exponent + 64][j];
  return scale;
}

// U in 64.64 fixed point for m and a scale.
static constexpr int ShiftOf(const ShownScale& s) { return static_cast<unsigned char>(s.ShiftAndExponent[0]); }
static constexpr UInt128 ShownFixed(uint64_t m, const ShownScale& s) {
  return static_cast<UInt128>(m << ShiftOf(s)) * s.Factor + ShownOffset;
}

static constexpr UInt128 TenTo15 = 1000000000000000ULL;

static constexpr ShownScaleTable MakeShownScales() {
  ShownScaleTable table{};
  const uint64_t least = uint64_t{1} << 39, most = (uint64_t{1} << 40) - 1;
  for (int e = 1; e <= 255; ++e) {
    int b = e - 129;
    int d = (b * 19728) >> 16;   // W5
    if (17 - d <= -CachedPowerCount || 17 - d >= CachedPowerCount) throw "k past the cached powers";
    ShownScale* scale = table.Scale + 2 * e;
    scale[0] = MakeShownScale(b, 17 - d, 1000, d);
    scale[1] = MakeShownScale(b, 17 - d, 10000, d + 1);
    // The first m whose U by the first case reaches 10^15 + W.
    UInt128 limit = (TenTo15 << 64) + ShownWindow - ShownOffset;
    UInt128 unit = static_cast<UInt128>(uint64_t{1} << ShiftOf(scale[0])) * scale[0].Factor;
    UInt128 from = (limit + unit - 1) / unit;
    uint64_t& w7From = table.W7From[e];
    w7From = from < least ? least : from > most ? most + 1 : static_cast<uint64_t>(from);
    // What the digits' writing takes as known: a first case whose digits
    // start with 1 to 9, a second one (where it is used) whose U + W stays
    // below 10^15, where no carry comes.
    if (ShownFixed(least, scale[0]) >> 64 < TenTo15 / 10) throw "a first digit 0";
    if (w7From <= most && (ShownFixed(most, scale[1]) + ShownWindow) >> 64 >= TenTo15) throw "a carry in the second case";
  }
  return table;
}
static constexpr ShownScaleTable ShownScales = MakeShownScales();

// W4's text for zero; otherwise the shown digits by the one multiplication
// above, or by the steps where U lies within the window around an integer
// (W9's carries among them). word holds the six bytes of r as Real48FromWord
// takes them. With Blank, a blank follows the 23 characters at out[23].
// The flags are left as they were: the text is integer work alone.
template <bool Blank>
[[gnu::always_inline]] static inline void WriteReal48Text(uint64_t word, char* out) {
  uint64_t e = word & 0xFF;   // unsigned and of a pointer's width, to index with
  if (e == 0) {
    std::memcpy(out, " 0.00000000000000E+0000 ", Blank ? 24 : 23);
    return;
  }
  uint64_t m = uint64_t{1} << 39 | (word >> 8 & ((uint64_t{1} << 39) - 1));
  const ShownScale& scale = ShownScales.Scale[2 * e + (m >= ShownScales.W7From[e] ? 1u : 0u)];
  // The exponent's text taken into a register with the shift, so that its
  // store needs the scale no more.
  uint64_t exponentText;
  std::memcpy(&exponentText, scale.ShiftAndExponent, 8);
  // U + W: its units, floor(U + W), and its 64 bits below them, below 2W
  // where U lies within the window.
  UInt128 p = static_cast<UInt128>(m << ShiftOf(scale)) * scale.Factor + ShownOffsetAndWindow;
  uint64_t shown = High64(p);
  if (Low64(p) < 2 * ShownWindow) [[unlikely]] {
    // Out of line and as the last call: the usual path then makes no call
    // and keeps nothing in the registers a call saves.
    return FormatReal48WordBySteps<Blank>(word, out);
  }
  if constexpr (Blank) {
    // The exponent and its blank first; the digits' store then writes the
    // last digit over the byte before them.
    std::memcpy(out + 16, &exponentText, 8);
    WriteShownDigits(shown, out + 1);
  } else {
    WriteShownDigits(shown, out + 1);
    std::memcpy(out + 17, scale.ShiftAndExponent + 1, 6);
  }
  // The sign bit spread over a byte: 0 or -1, 13 apart from "-" to " ".
  int spread = static_cast<int8_t>(word >> 40) >> 7;
  out[0] = static_cast<char>(' ' + (spread & ('-' - ' ')));
}

int FormatReal48(const Real48& r, char* out) {
  WriteReal48Text<false>(Real48ToWord(r), out);
  // W11, as in WriteRealText.
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  return 23;
}

void FormatReal48WordAndBlank(uint64_t word, char* out) { WriteReal48Text<true>(word, out); }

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
