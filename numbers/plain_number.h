// The plain forms of number text read straight into a Real48: the reading
// that ReadPlainReal48 (numbers/number_text.h) and ReadPlainField share,
// inline, so that the field reader's loop over a record's fields runs it
// without a call. Inside numbers/ alone: the field reader reaches it
// through its fast entry, numbers/field_number.h.
#pragma once
#include <cstdint>

#include "numbers/exact_steps.h"
#include "numbers/extended.h"
#include "numbers/power_of_ten.h"
#include "numbers/real48.h"

// A text read as an integer A (below 2^64), a scale k with |k| <
// CachedPowerCount and a sign: its value is A * 10^k by R7 and R8.
struct ScaledText {
  uint64_t Integer;
  int Scale;
  bool Negative;
};

// RoundedReal48Word(ScaleByCachedPower(v, k), e + 129), v scaled by k
// (|k| < CachedPowerCount: the product by D = CachedPowers[k] for k >= 0,
// the quotient by D = CachedPowers[-k] for k < 0), rounded to 64 bits and
// then to the 40 of a Real48, by one multiplication and no division;
// false, with nothing set, where it cannot be sure of the bits, and the
// caller then takes the steps.
//
// Why the bits are the same. Let T be the exact product v * D or quotient
// v / D in units of the 64th bit (T < 2^64 with its top bit set, as
// RoundedProduct and RoundedQuotient scale it). The two roundings, to
// nearest even at the unit and then up from half at 2^24 units, come to
// one: the result is floor((T + 2^23 + 1/2) / 2^24) shifted into place:
// the 64-bit rounding changes the 40 bits only where it takes the bits
// below 24 from 2^23 - 1 to 2^23, that is for T from 2^23 - 1/2 (a tie,
// which goes to the even 2^23) up to 2^23 modulo 2^24 (its carry out of
// 2^24 - 1 gives what rounding up from half gave anyway). So the result
// moves only where T passes a point 2^23 - 1/2 modulo 2^24. N, the 64 bits
// of v * F from its top bit, lies within (T - 1, T + 2): for the product
// the factor F is D itself, and N is T less its fraction; for the quotient
// F = 2^127 / D (1 + e), 0 < e < 2^-63 (F's rounding up is below 1, and
// 2^127 / D is above 2^63), so that N errs by T e < 2^64 * 2^-63 above
// T's floor. Where N's low 24 bits are not within 4 of 2^23, no such point
// lies between T and N, and rounding N as RoundedReal48Word does (half of
// 2^24 added, a carry to the next binade) gives the same bits as rounding
// T. The binade, the product from 2^127 up or not (for the quotient: v / D
// from 1 up or below it), is read from the product's top bit: for the
// quotient, a product from 2^127 up with a quotient below 1 would have its
// high word within 2 of 2^63, which is refused too (and so is the
// product's, which is exact, to keep one test). Exponents outside 2..253
// are refused, so that the 64-bit rounding's carry can take neither
// reading past ExtendedToReal48's range tests. One table row per k holds
// F and the exponent's offset, so that neither the direction nor k = 0
// (F = 2^63, N = v) takes a branch. PlainScale.SameWordAsTheSteps holds
// it against ScaleByCachedPower and RoundedReal48Word and against both
// back ends' operations and ExtendedToReal48, near ties and the refused
// cases included, for every k.
//
// With InRange, the caller knows that the value lies from 2^-123 to below
// 2^123: the exponent, 6 to 251 for the value's binade, 5 to 252 for
// either binade next to it that the product may give, and one more at
// most with the rounding's carry, then passes its test, which is left out.
template <bool InRange = false>
[[gnu::always_inline]] inline bool ScaleToReal48(Unpacked v, int k, bool negative, Real48* value) {
  const ScaleFactor& f = CachedScaleFactors.Values[k + CachedPowerCount - 1];
  UInt128 p = static_cast<UInt128>(v.Significand) * f.Factor;
  uint64_t high = High64(p);
  int top = static_cast<int>(high >> 63);
  uint64_t n = top != 0 ? high : high << 1 | Low64(p) >> 63;
  int exponent = v.Exponent + f.Exponent + top;
  uint32_t low = static_cast<uint32_t>(n) & 0xFFFFFF;
  if (low - ((uint32_t{1} << 23) - 4) <= 8 || (top != 0 && high < HalfUnit + 4) ||
      (!InRange && (exponent < 2 || exponent > 253)))
    return false;
  StoreReal48Word(value, RoundedReal48Word(n, exponent, negative));
  return true;
}

// ScaledIntegerToReal48 where ScaleToReal48 refused: the steps' one
// rounding and then RoundedReal48Word behind the range tests. The integer
// is unpacked again here, so that the caller need not keep its unpacked
// form across the scaling.
[[gnu::noinline]] inline bool ScaledIntegerToReal48BySteps(ScaledText n, Real48* value) {
  Unpacked v = UnpackInteger(n.Integer);
  if (n.Scale != 0) v = ScaleByCachedPower(v, n.Scale);
  int exponent = v.Exponent + 129;
  if (exponent <= 0 || exponent >= 255) return false;
  StoreReal48Word(value, RoundedReal48Word(v.Significand, exponent, n.Negative));
  return true;
}

// ExtendedToReal48(ScaledInteger(a, k, negative)) where it can neither stop
// nor give zero, with nothing in between: the same RoundedProduct or
// RoundedQuotient (by ScaleToReal48 wherever that is sure of the bits),
// and then RoundedReal48Word, the rounding that ExtendedToReal48 applies
// once its range tests have passed; those tests are made here on the
// unpacked exponent instead (an extended biased exponent e is a Real48
// exponent e - 16254, Exponent + 129 here). A = 0 is zero whatever its
// sign, as ExtendedToReal48 stores -0. False, with nothing set, for a
// value outside 2^-128..2^127 (never for the plain form of up to 16
// characters without an exponent, whose values lie from 10^-15 to 10^16).
// NumberTextDifferential.PlainFormsInEveryShape, .WrittenFormReadBack,
// .RandomTexts and .VectorCorpus hold ReadPlainReal48 against the steps and
// ExtendedToReal48 in both back ends. InRange as for ScaleToReal48.
template <bool InRange = false>
[[gnu::always_inline]] inline bool ScaledIntegerToReal48(ScaledText n, Real48* value) {
  if (n.Integer == 0) {
    StoreReal48Word(value, 0);
    return true;
  }
  Unpacked v = UnpackInteger(n.Integer);
  if (ScaleToReal48<InRange>(v, n.Scale, n.Negative, value)) [[likely]]
    return true;
  return ScaledIntegerToReal48BySteps(n, value);
}

// The short exponent that ends a plain form: p at its "E", end the text's
// end. An optional sign and one to four decimal digits that run to end or,
// with AtBlank, to a blank before it, and that bring *scale from Lowest to
// Highest: *scale is updated and the exponent's end returned. Anything else
// ("$", a fifth digit, another character after the digits, a scale out of
// range) gives nullptr with *scale as it was. One loop for the two
// readings, so that the texts they take cannot drift apart.
template <bool AtBlank, int Lowest, int Highest>
[[gnu::always_inline]] inline const unsigned char* ReadShortExponent(const unsigned char* p, const unsigned char* end,
                                                                int* scale) {
  ++p;   // the "E"
  bool negativeExponent = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  const unsigned char* exponentStart = p;
  uint32_t x = 0;   // wraps harmlessly past four digits, which give nullptr below
  for (; p < end; ++p) {
    unsigned d = static_cast<unsigned>(*p) - '0';
    if (d > 9) {
      if (AtBlank && *p == ' ') break;
      return nullptr;
    }
    x = x * 10 + d;
  }
  if (p - exponentStart < 1 || p - exponentStart > 4) return nullptr;
  int s = *scale + (negativeExponent ? -static_cast<int>(x) : static_cast<int>(x));
  if (s < Lowest || s > Highest) return nullptr;
  *scale = s;
  return p;
}

// The plain form of up to 16 characters, as ReadShortPlainNumber and
// ReadLongPlainNumber classify it, one character at a time, and the same
// with a short exponent ("1.25e2", "-3E+03"): "E" or "e", an optional
// sign and one to four decimal digits ending the text. For the plain form
// the same texts give the same A, F and sign (below 10^16, every step of
// R3 and R4 exact), and anything else gives false. For the exponent, X1
// to X7 come to its value X (four digits stay far below X4's limits, and
// X7 is met, as only |X - F| < CachedPowerCount is taken, with F <= 15),
// and R7 is then ScaledInteger(A, X - F), the general reading's shortcut
// for an exact A and such a scale. A "$" exponent, a fifth digit or
// anything after the digits gives false, and the general reading takes
// the text. For the short texts of a drawing the loop costs fewer
// instructions than moving words about.
// NumberTextDifferential.PlainFormsInEveryShape and .RandomTexts hold it,
// through ReadPlainReal48, against the steps in both back ends, near
// misses included.
[[gnu::always_inline]] inline bool ReadPlainDigits(const unsigned char* text, int length, ScaledText* number) {
  const unsigned char* end = text + length;
  bool negative = text[0] == '-';
  const unsigned char* p = text + (negative || text[0] == '+' ? 1 : 0);
  const unsigned char* digitsStart = p;
  const unsigned char* point = nullptr;
  uint64_t a = 0;
  // The digits before the point, and after one point the digits after it:
  // a loop that looks for nothing but a digit, twice, takes the characters
  // the one loop that also looked for the point took, in the same order.
  unsigned d;
  while (p < end && (d = static_cast<unsigned>(*p) - '0') <= 9) {
    a = a * 10 + d;
    ++p;
  }
  if (p < end && *p == '.') {
    point = p++;
    while (p < end && (d = static_cast<unsigned>(*p) - '0') <= 9) {
      a = a * 10 + d;
      ++p;
    }
  }
  bool exponentFollows = false;
  if (p < end) {
    if ((*p | 0x20) != 'e') return false;   // a second point, or another character
    exponentFollows = true;
  }
  const unsigned char* mantissaEnd = p;
  int scale = point != nullptr ? -static_cast<int>(mantissaEnd - point - 1) : 0;
  if (exponentFollows &&
      ReadShortExponent<false, 1 - CachedPowerCount, CachedPowerCount - 1>(p, end, &scale) == nullptr)
    return false;
  if (mantissaEnd - digitsStart == (point != nullptr ? 1 : 0)) return false;   // no digit
  *number = ScaledText{a, scale, negative};
  return true;
}

// The scales a field's exponent may bring, so that its value lies within
// ScaleToReal48's InRange: a field of up to 16 characters has A from 1 to
// below 10^16, and A * 10^k then lies from 10^-37 (above 2^-123) to below
// 10^16 * 10^21 (below 2^123). A field outside them is read by the steps,
// to the same bits.
constexpr int LowestFieldScale = -37;
constexpr int HighestFieldScale = 21;

// ReadPlainDigits for the field at the front of a line, text to lineEnd
// (text < lineEnd, text[0] no blank): the text up to its first blank, or
// all of it, in the same pass that finds its end. Returns that end (the
// field's closing blank, or lineEnd) with *number set where ReadPlainDigits
// of the field alone is true with that number, and otherwise nullptr.
// With PastBlank, a closing blank is taken with the field and the end
// returned is the character after it: the blank is known there, where the
// reading stopped at it, and a caller that goes on to the next field
// would only look at it again to skip it.
//
// The loops run to the line's end, with no limit of their own, and a field
// of more than 16 characters is refused once its end is found: its A and
// exponent may have wrapped on the way, but are never used. The byte at
// lineEnd is read and must be no digit (a zero byte, as the line reader
// puts after each line): the runs of digits stop at the first byte that
// is no digit, and that byte stops them at the line's end without a test
// of the end at each digit; where the run stops at lineEnd, the tests of
// what follows it see the end as before (ReadRecordTest.LastFieldEndsWith-
// TheLine, in exchange, holds it with digits left behind the line's end).
//
// The "no digit" test is made only for A = 0, after the length's: a
// mantissa with a digit that is not "0" has A > 0 (every step exact below
// 10^16). Where A = 0, the mantissa after its sign is zeros and at most
// one point, and it holds a digit exactly where it is two characters or
// more ("00", "0.", ".0") or the one character "0".
//
// NumberTextDifferential.PlainFormsInEveryShape and .RandomTexts hold it,
// through ReadPlainField, against the steps in both back ends, and
// ReadFieldsTogether.AsOneByOne (exchange) holds the reading up to a blank
// against ReadPlainReal48 of the field alone, near misses and long fields
// included.
template <bool PastBlank>
[[gnu::always_inline]] inline const unsigned char* ReadPlainFieldEnd(const unsigned char* text,
                                                                     const unsigned char* lineEnd,
                                                                     ScaledText* number) {
  const unsigned char* end = lineEnd;   // the loops' one limit
  // Nearly every field begins with a digit: it is taken here, with no
  // sign to look for and no limit to test (text < end).
  bool negative = false;
  const unsigned char* digitsStart = text;
  const unsigned char* p = text + 1;
  uint64_t a = static_cast<unsigned>(text[0]) - '0';
  if (a > 9) {
    negative = text[0] == '-';
    digitsStart = text + (negative || text[0] == '+' ? 1 : 0);
    p = digitsStart;
    a = 0;
  }
  unsigned d;
  while ((d = static_cast<unsigned>(*p) - '0') <= 9) {
    a = a * 10 + d;
    ++p;
  }
  // d is then the character at p less '0' (as unsigned): the tests of
  // what follows a run use it instead of loading the character again, so
  // that the loop need not keep the character beside it.
  int scale = 0;
  if (p < end && d == static_cast<unsigned>('.' - '0')) {
    const unsigned char* fraction = ++p;
    while ((d = static_cast<unsigned>(*p) - '0') <= 9) {
      a = a * 10 + d;
      ++p;
    }
    scale = -static_cast<int>(p - fraction);
  }
  const unsigned char* mantissaEnd = p;
  if (p < end) {
    if (d == static_cast<unsigned>(' ' - '0')) {
      if (p - text > 16) return nullptr;
      p += PastBlank ? 1 : 0;
    } else {
      if ((*p | 0x20) != 'e') return nullptr;   // a second point, or another character
      p = ReadShortExponent<true, LowestFieldScale, HighestFieldScale>(p, end, &scale);
      if (p == nullptr || p - text > 16) return nullptr;
      if (PastBlank && p < end) ++p;
    }
  } else if (p - text > 16) {
    return nullptr;
  }
  if (a == 0) {
    long n = mantissaEnd - digitsStart;
    if (!(n >= 2 || (n == 1 && *digitsStart == '0'))) return nullptr;   // no digit
  }
  *number = ScaledText{a, scale, negative};
  return p;
}

// ReadPlainReal48 for the field at the front of text to lineEnd (text <
// lineEnd, text[0] no blank), that is the text up to its first blank
// (character 32) or all of it, in the same pass that finds its end. The
// field's end as ReadPlainFieldEnd<PastBlank> gives it, with *value set,
// when ReadPlainReal48 of the field would be true with that value;
// otherwise nullptr, and the caller looks for the field's end itself.
// Never stops the program.
//
// The reading is integer arithmetic alone (ScaleToReal48, and
// ScaleByCachedPower in the steps behind it), so that it never sets a
// flag: a caller reading fields one after another clears them once and
// again only after something that can set them.
// ReadFieldsTogether.AsOneByOne (exchange) holds the values and the flags
// of such a loop against ReadField one field at a time.
template <bool PastBlank = false>
[[gnu::always_inline]] inline const unsigned char* ReadPlainFieldFlagsClear(const unsigned char* text,
                                                                            const unsigned char* lineEnd,
                                                                            Real48* value) {
  ScaledText number;
  const unsigned char* fieldEnd = ReadPlainFieldEnd<PastBlank>(text, lineEnd, &number);
  if (fieldEnd == nullptr || !ScaledIntegerToReal48<true>(number, value)) return nullptr;
  return fieldEnd;
}

// The same for text[0..length) (length >= 0, text[length] readable and no
// digit) with the flags cleared first: true with *value set and *scanned
// the field's length, or false.
[[gnu::always_inline]] inline bool ReadPlainField(const unsigned char* text, int length, Real48* value, int* scanned) {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
  if (length < 1 || text[0] == ' ') return false;
  const unsigned char* fieldEnd = ReadPlainFieldFlagsClear(text, text + length, value);
  if (fieldEnd == nullptr) return false;
  *scanned = static_cast<int>(fieldEnd - text);
  return true;
}
