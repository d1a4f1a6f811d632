// ParseReal: the steps R1..R10 and X1..X7 of numbers/number_text.h.
//
// Two readings: the general one follows the steps for any text; ahead of
// it, the plain form of most fields (up to 16 characters) and FormatReal's
// own 23-character form are recognised in one pass and read by the same
// arithmetic with fewer tests.
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "numbers/exact_steps.h"
#include "numbers/extended.h"
#include "numbers/number_text.h"
#include "numbers/plain_number.h"
#include "numbers/power_of_ten.h"

static bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The mantissa A of R3 and R4, "A = A * 10, then A = A + d". While the
// integer of the digits read so far stays below 2^64 it fits the 64-bit
// significand, so each of those steps is exact and the integer is A
// exactly; from the digit that would carry it past 2^64 on, A is the
// extended value and every step is the rounded operation of the steps.
// NumberText.ParseRealMantissaPast64Bits holds the change-over against the
// steps, NumberTextDifferential.RandomTexts mantissas of every length.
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
// to the digit that would pass it, the rounded steps of R3 from there.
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

// R3 (or R4): reads the run of decimal digits from text[i] into m; returns
// the index after it. Up to eight digits at a time, read from one word, are
// that many exact steps while the integer stays below 2^64: a * 10^n + the
// n digits' value is their result, and SafeFor keeps it within 64 bits.
// NumberTextDifferential.RandomTexts and .PlainFormsInEveryShape hold it
// against the steps for runs of every length.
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

// X1..X7: reads the exponent from text[*next], just after the "E". Returns
// 0 with *exponent set, or the 1-based failure position; *next is the
// index after what was read.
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
      if (value >> 28 != 0) return i + 1;   // X3: a set bit would leave the 32 bits
      value = value << 4 | static_cast<uint32_t>(d);
    }
  } else {
    // X4. The first eight digits come to less than 10^8 < 2^28: neither
    // limit below can stop them, so they are read in one go.
    // NumberText.ParseRealKnownTextsAndFailurePositions holds the limits.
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

// v for an integer A (below 2^64) and a scale k with |k| <
// CachedPowerCount: R7 by the one-rounding shortcut ScaleByCachedPower
// (whose comment says why it gives the bits of the steps; its result, from
// 10^-63 to 2^64 * 10^63, is far inside the normal range), and R8. A = 0
// gives 0 for every k, as 0 * P and 0 / P are 0; k = 0 (S2, a field
// without a fraction, the most common kind) gives A itself.
[[gnu::always_inline]] static inline Extended ScaledInteger(uint64_t a, int k, bool negative) {
  if (a == 0) return Extended{0, static_cast<uint16_t>(negative ? 0x8000 : 0)};
  Unpacked v = UnpackInteger(a);
  if (k != 0) v = ScaleByCachedPower(v, k);
  return PackUnpacked(v, negative);
}

// R1 to R10 for any text; returns 0 with *value set, or the failure
// position. *usedArithmetic tells whether a back-end operation ran (and so
// whether flags may be up).
static int ReadNumber(const unsigned char* text, int length, Extended* value, bool* usedArithmetic) {
  int i = 0;
  while (i < length && text[i] == ' ') ++i;   // R1
  if (i == length) return length + 1;

  bool negative = false;   // R2
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }

  int mantissaStart = i;
  Mantissa m = {0, false, {0, 0}};
  i = ReadDigits(text, i, length, m);   // R3
  int fractionDigits = 0;
  if (i < length && text[i] == '.') {   // R4
    int fractionStart = ++i;
    i = ReadDigits(text, i, length, m);
    fractionDigits = i - fractionStart;
  }
  if (i == mantissaStart) return i + 1;   // R5

  int32_t exponent = 0;   // R6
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
  if (!m.Rounded && k > -CachedPowerCount && k < CachedPowerCount) {
    // The shortcut raises no flag, and R9 has none to find: its result
    // cannot leave the normal range.
    v = ScaledInteger(m.Integer, k, negative);
  } else {
    Extended a = m.Rounded ? m.Value : ExtFromUInt64(m.Integer);
    v = ScaleByPowerOfTen(a, static_cast<int16_t>(k));   // R7
    scaled = true;
    if (negative) v = ExtNeg(v);                         // R8
  }
  *usedArithmetic = m.Rounded || scaled;

  if (*usedArithmetic && (ExtendedFlags() & (FlagInvalid | FlagOverflow))) return i + 1;   // R9
  if (i < length) return i + 1;                                                          // R10
  *value = v;
  return 0;
}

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
// R3 and R4 give A, the integer of all the digits (below 10^16, so every
// step of its reading is exact), and F, the number of digits after the
// point; R6 finds no exponent; R7 is ScaledInteger(A, -F) (F <= 15); R9
// finds no flag and R10 no character left. That is what the general
// reading computes for the same text; here the text is classified in one
// pass over one or two words, text[0] in the lowest byte. The point is
// taken out and the sign dropped by moving the bytes above them down, so
// that the digits stand in order from byte 0.
// NumberTextDifferential.PlainFormsInEveryShape holds both readers, and the
// near misses they must refuse, against the steps in both back ends.

// The plain form in one word, for 1 to 8 characters.
static bool ReadShortPlainNumber(const unsigned char* text, int length, ScaledText* number) {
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
  *number = ScaledText{DigitsValue(word >> (8 * start), digitCount), -fractionDigits, first == '-'};
  return true;
}

// The plain form in two words, for 9 to 16 characters: text[0..8) and
// text[8..length).
static bool ReadLongPlainNumber(const unsigned char* text, int length, ScaledText* number) {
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
  // 9 to 16 characters less a sign and a point leave 7 to 16 digits: each
  // count given to DigitsValue lies in 1..8.
  uint64_t a = digitCount <= 8 ? DigitsValue(low, digitCount)
                               : DigitsValue(low, 8) * SmallPowersOfTen[digitCount - 8] +
                                     DigitsValue(high, digitCount - 8);
  *number = ScaledText{a, -fractionDigits, first == '-'};
  return true;
}

// The number of four digit bytes, the first in the lowest byte: pairs,
// then the two pairs, by a multiply each (as DigitsValue).
static uint32_t FourDigitsValue(uint32_t word) {
  word -= 0x30303030u;
  word = word * 10 + (word >> 8);
  return (word & 0xFF) * 100 + (word >> 16 & 0xFF);
}

// H and L of the written form at text (text[1..17): d1, ".", d2..d15), or
// false where one of those is not a digit (the point, read as a 0, is
// checked by the caller). With SSE2 the sixteen characters are read at
// once: less "0" (less "." at the point), each must be 0 to 9 (no other
// byte gives that, the subtraction wrapping below the base), and the
// digits combine by pairs, fours and eights in three multiply-adds of
// 16-bit lanes (no sum passes 10^8 < 2^31).
#if defined(__SSE2__)
[[gnu::always_inline]] static inline bool WrittenDigits(const unsigned char* text, uint64_t* high, uint64_t* low) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 1));
  __m128i d = _mm_sub_epi8(v, _mm_setr_epi8('0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(d, _mm_set1_epi8(9)), _mm_set1_epi8(9))) != 0xFFFF) return false;
  __m128i zero = _mm_setzero_si128();
  __m128i tens = _mm_setr_epi16(10, 1, 10, 1, 10, 1, 10, 1);
  __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, zero), tens),
                                  _mm_madd_epi16(_mm_unpackhi_epi8(d, zero), tens));
  __m128i fours = _mm_madd_epi16(pairs, _mm_setr_epi16(100, 1, 100, 1, 100, 1, 100, 1));
  fours = _mm_packs_epi32(fours, fours);
  __m128i eights = _mm_madd_epi16(fours, _mm_setr_epi16(10000, 1, 10000, 1, 10000, 1, 10000, 1));
  *high = static_cast<uint32_t>(_mm_cvtsi128_si32(eights));
  *low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(eights, 1)));
  return true;
}
#else
[[gnu::always_inline]] static inline bool WrittenDigits(const unsigned char* text, uint64_t* high, uint64_t* low) {
  uint64_t head = LoadEight(text + 1) ^ uint64_t{'.' ^ '0'} << 8;   // d1, "." as "0", d2..d7
  uint64_t tail = LoadEight(text + 9);                               // d8..d15
  if ((NonDigitBytes(head) | NonDigitBytes(tail)) != 0) return false;
  *high = DigitsValue(head, 8);
  *low = DigitsValue(tail, 8);
  return true;
}
#endif

// The written form of FormatReal at width 23, which the program reads back
// when its output is filtered again: a blank or "-", d1, ".", d2..d15, "E",
// a sign and four exponent digits. The blank is a leading blank (R1); R3
// and R4 give A, the 15-digit integer (exact), and F = 14; X1..X7 give X
// from the four digits (at most 9999, but only |X - 14| < 64 is taken
// here, well inside -4998..4998); R7 is ScaledInteger(A, X - 14). Outside
// that range the general reading takes over. The digits are read at fixed
// places (WrittenDigits): d1, ".", d2..d7, the point read as a 0, is the
// eight-digit H = d1 * 10^7 + d2..d7, and d8..d15 the eight-digit L, so
// that A = H * 10^8 + L - 9 d1 10^14. The point is checked on its own (a
// few other characters would also read as a digit there).
// NumberTextDifferential.WrittenFormReadBack holds it against the steps in
// both back ends, for values of every exponent and with one character
// changed.
[[gnu::always_inline]] static inline bool ReadWrittenNumber(const unsigned char* text, ScaledText* number) {
  uint32_t exponentDigits;
  std::memcpy(&exponentDigits, text + 19, 4);
  if constexpr (std::endian::native != std::endian::little) exponentDigits = __builtin_bswap32(exponentDigits);
  unsigned char sign = text[0], e = text[17], exponentSign = text[18];
  uint64_t high, low;
  if (!WrittenDigits(text, &high, &low) || (NonDigitBytes(exponentDigits) & 0x80808080u) != 0 ||
      (sign != ' ' && sign != '-') || text[2] != '.' || (e != 'E' && e != 'e') ||
      (exponentSign != '+' && exponentSign != '-'))
    return false;
  int32_t exponent = static_cast<int32_t>(FourDigitsValue(exponentDigits));
  if (exponentSign == '-') exponent = -exponent;
  int k = exponent - 14;
  if (k <= -CachedPowerCount || k >= CachedPowerCount) return false;
  uint64_t a = high * 100000000 + low - static_cast<uint64_t>(text[1] - '0') * 900000000000000ULL;
  *number = ScaledText{a, k, sign == '-'};
  return true;
}

// False, with nothing set, for every text that is not of the plain or the
// written form. Otherwise the steps' v is ScaledInteger of the result.
[[gnu::always_inline]] static inline bool ReadPlainNumber(const unsigned char* text, int length,
                                                          ScaledText* number) {
  if (length >= 1 && length <= 8) return ReadShortPlainNumber(text, length, number);
  if (length >= 9 && length <= 16) return ReadLongPlainNumber(text, length, number);
  if (length == 23) return ReadWrittenNumber(text, number);
  return false;
}

// The temporary setting of the conversion (every fault masked, 64-bit
// precision, nearest) is the back ends' own: nothing here calls
// CheckArithmetic, so only the flags need clearing. Clearing flags that are
// already clear changes nothing, and the x87's FNCLEX costs more than the
// rest of a short conversion, so the flags are read first
// (NumberText.ParseRealClearsTheFlagsBeforeAndAfter).
// R1 to R10 for any text, with the flags cleared at the end when an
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
  ScaledText number;
  if (ReadPlainNumber(text, length, &number)) {
    *position = 0;
    return ScaledInteger(number.Integer, number.Scale, number.Negative);
  }
  return ReadAnyNumber(text, length, position);
}

bool ReadPlainReal48(const unsigned char* text, int length, Real48* value) {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  ScaledText number;
  if (length >= 1 && length <= 16)
    return ReadPlainDigits(text, length, &number) && ScaledIntegerToReal48(number, value);
  return length == 23 && ReadWrittenNumber(text, &number) && ScaledIntegerToReal48(number, value);
}
