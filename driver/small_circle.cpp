// The small-circle rule: the threshold set-up, the decision for each full
// circle, and the rounding to hundredths both of them use.
#include "driver/small_circle.h"

#include "driver/switches.h"
#include "exchange/field_reader.h"
#include "exchange/records.h"
#include "numbers/exact_steps.h"
#include "numbers/extended.h"

Real48 PointThreshold;
Real48 RoundedRatio;

namespace {

constexpr Real48 One = {{0x81, 0x00, 0x00, 0x00, 0x00, 0x00}};
constexpr Real48 Ten = {{0x84, 0x00, 0x00, 0x00, 0x00, 0x20}};
// IntPower(Ten, 2), the power every circle's ratio is rounded with: 10 * 10,
// then 100 * 100 and 1 * 100, each product exact and stored exactly, so
// that no flag is raised; the constant is the same six bytes with the same
// flags (IntPower.TenSquaredIsTheHundredOfEveryCircle).
constexpr Real48 Hundred = {{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};
// The Real48 nearest to 0.4; RoundTo gives the same value for 40
// hundredths, so a ratio that rounds to 0.40 equals it.
constexpr Real48 DefaultPointThreshold = {{0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}};
// The Real48 nearest to 0.01 (a little above it, as is RoundTo of one
// hundredth) and 60000, exact. Both limits are accepted.
constexpr Real48 LowestPointThreshold = {{0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}};
constexpr Real48 HighestPointThreshold = {{0x90, 0x00, 0x00, 0x00, 0x60, 0x6A}};

constexpr int16_t MaxDecimals = 31;

// True when RoundToInt(y) lies in -2^31..2^31-1. The rounding is the same
// (nearest, ties to even) and exact, so the test and the conversion agree.
bool RoundsIntoInt32(Extended y) {
  const Extended k = ExtRoundToIntegral(y);
  const bool fits = ExtLessEqual(ExtFromInt32(INT32_MIN), k) &&
                    ExtLessEqual(k, ExtFromInt32(INT32_MAX));
  CheckArithmetic(CallSite::RoundFitCheck);
  return fits;
}

Real48 Power(Real48 b, int32_t n) {
  if (n < 0) {
    const Extended z = ExtDiv(Real48ToExtended(One), Real48ToExtended(Power(b, -n)));
    CheckArithmetic(CallSite::PowerReciprocal);
    return ExtendedToReal48(z, CallSite::PowerReciprocalStore);
  }
  if (n == 0) return One;
  const Extended wideB = Real48ToExtended(b);
  const Extended square = ExtMul(wideB, wideB);
  CheckArithmetic(CallSite::PowerSquare);
  const Real48 b2 = ExtendedToReal48(square, CallSite::PowerSquareStore);
  if (n % 2 == 0) return Power(b2, n / 2);
  const Extended z = ExtMul(Real48ToExtended(Power(b2, n / 2)), wideB);
  CheckArithmetic(CallSite::PowerProduct);
  return ExtendedToReal48(z, CallSite::PowerProductStore);
}

// ParseNumber's reading of a switch value, except that a number beyond the
// range of Real48 gives false where ParseNumber would end the program: an
// unusable S value must give 0.4, never stop the run after the exchange
// file has been rotated.
bool ReadSwitchNumber(const ValueString& value, Real48* number) {
  const Extended x = ParseNumberValue(value.Chars, value.Length);
  if (TooLargeToStore(x)) return false;
  *number = ExtendedToReal48(x, CallSite::SwitchValueStore);
  return true;
}

// The threshold an S value gives, 0.4 for any value that cannot be used.
Real48 ThresholdFromValue(const ValueString& value) {
  Real48 v;
  if (!ReadSwitchNumber(value, &v)) return DefaultPointThreshold;
  Real48 rounded;
  if (!RoundTo(v, 2, &rounded)) return DefaultPointThreshold;
  const Extended r = Real48ToExtended(rounded);
  const bool outside = ExtLess(r, Real48ToExtended(LowestPointThreshold)) ||
                       ExtLess(Real48ToExtended(HighestPointThreshold), r);
  CheckArithmetic(CallSite::SwitchValueCompare);
  return outside ? DefaultPointThreshold : rounded;
}

unsigned char UpperCase(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

Real48 IntPower(Real48 base, int16_t exponent) { return Power(base, exponent); }

bool RoundTo(Real48 x, int16_t decimals, Real48* result) {
  if (decimals < 0 || decimals > MaxDecimals) return false;
  const Real48 p = decimals == 2 ? Hundred : IntPower(Ten, decimals);
  const Extended wideP = Real48ToExtended(p);

  // The product is stored before it is rounded, so a product that the
  // narrowing brings onto an exact half goes to the even neighbour.
  const Extended product = ExtMul(Real48ToExtended(x), wideP);
  CheckArithmetic(CallSite::RoundScale);
  if (TooLargeToStore(product)) return false;
  const Extended y = Real48ToExtended(ExtendedToReal48(product, CallSite::RoundScaleStore));
  if (!RoundsIntoInt32(y)) return false;
  const int32_t k = RoundToInt(y, CallSite::RoundToWhole);

  const Extended quotient = ExtDiv(ExtFromInt32(k), wideP);
  CheckArithmetic(CallSite::RoundDivide);
  *result = ExtendedToReal48(quotient, CallSite::RoundDivideStore);
  return true;
}

void SetPointThreshold() {
  PointThreshold = DefaultPointThreshold;
  // Entries past the last parameter are empty, so walking the whole table
  // visits the parameters in order and nothing else. The last S decides.
  for (int i = 1; i <= 256; ++i) {
    const SwitchEntry& entry = SwitchTable[i];
    if (UpperCase(entry.Letter) != 'S') continue;
    PointThreshold = ThresholdFromValue(entry.Value);
  }
}

namespace {

// ---- The rule on integers ----
//
// The rule's steps are those of the extended arithmetic: the radius divided
// by the group's scale (scale 0, also before the first "hs", keeps the
// circle), the quotient stored, RoundTo(quotient, 2), and the rounded
// ratio compared with the threshold (no absolute value is taken, so a
// negative ratio is below every threshold); a ratio too large to store or
// to round decides by its sign alone, as the comparison would for any
// ratio of that size. Here every one of them is done on the integers of
// the values: each has a single correct rounding or none, so the integers
// give the back ends' bits.
//   - Widening a Real48 is exact: its significand (leading 1, 39 fraction
//     bits, 24 zeros) and exponent byte - 129 (UnpackReal48).
//   - The ratio, one rounded division of two normal values whose exponents
//     lie within -129..126: the quotient lies from 2^-256 to below 2^256,
//     far inside the extended range, so it is the one quotient rounded to
//     64 bits nearest-even (RoundedQuotient without a reciprocal: the
//     128-by-64 division), and raises inexact at most.
//   - Storing it, the product by 100 and storing that, the division of the
//     whole number by 100 and storing the quotient: ExtendedToReal48's
//     tests on the unpacked exponent (StoredWord), then its
//     RoundedReal48Word; the product of 40 bits by 7 is exact
//     (RoundedProduct, which rounds nothing here).
//   - TooLargeToStore on the unpacked bits (Exponent 126 with the
//     significand at its limit, or more), as on the extended bits.
//   - The rounding to a whole number, nearest-even (NearestInteger, the
//     back ends' own rounding), and its range test on the magnitude: -2^31
//     fits, 2^31 does not.
//   - The comparison of two stored values by their order as signed
//     integers of their exponent and significand (zero as 0).
// No step can fault (the steps' CheckArithmetic never stops here); the
// steps raise inexact at most, which no check reads and which the record
// writer clears before the first value it puts. RoundedRatio is set where
// the steps set it. SmallCircleRule.IntegersAsTheSteps holds it against
// the steps (written out there) in both back ends, for ratios of every size, ties of the
// hundredths and thresholds of either sign.

Unpacked UnpackReal48(Real48 r) {
  Extended x = Real48ToExtended(r);
  return Unpacked{x.Significand, (x.SignExponent & 0x7FFF) - 16383};
}

bool IsNegative(Real48 r) { return (r.Bytes[5] & 0x80) != 0; }

bool TooLargeToStoreUnpacked(Unpacked u) {
  return u.Exponent > 126 || (u.Exponent == 126 && u.Significand >= 0xFFFFFFFFFF800000u);
}

// ExtendedToReal48 of a value that is not too large to store, as the word
// of its six bytes.
uint64_t StoredWord(Unpacked u, bool negative) {
  int exponent = u.Exponent + 129;
  if (exponent <= 0) return 0;
  return RoundedReal48Word(u.Significand, exponent, negative);
}

// A stored value as a signed integer in the values' order: zero 0, the
// others their exponent byte and 39 fraction bits, negated when negative.
int64_t OrderOf(Real48 r) {
  if (r.Bytes[0] == 0) return 0;
  uint64_t word = Real48ToWord(r);
  int64_t magnitude = static_cast<int64_t>((word & 0xFF) << 39 | (word >> 8 & ((uint64_t{1} << 39) - 1)));
  return IsNegative(r) ? -magnitude : magnitude;
}

constexpr Unpacked HundredUnpacked = {0xC800000000000000ULL, 6};

}  // namespace

int16_t ApplySmallCircleRule() {
  const Real48 scale = GroupScales[CurrentGroup];
  // Scale 0, also before the first "hs": no division, the circle stays.
  if (scale.Bytes[0] == 0) return CodeCircle;
  const Real48 radius = RecordValues[3];
  bool negative = IsNegative(radius) != IsNegative(scale);
  uint64_t ratio = 0;   // the stored ratio's six bytes
  if (radius.Bytes[0] != 0) {
    Unpacked q = RoundedQuotient(UnpackReal48(radius), UnpackReal48(scale));
    if (TooLargeToStoreUnpacked(q)) return negative ? CodePoint : CodeCircle;
    ratio = StoredWord(q, negative);
  }
  // RoundTo(ratio, 2): the product by 100 stored, rounded to a whole number
  // k, and k / 100 stored. A zero ratio gives zero (k = 0).
  uint64_t rounded = 0;
  if ((ratio & 0xFF) != 0) {
    bool ratioNegative = (ratio >> 47) != 0;
    Unpacked product = RoundedProduct(UnpackReal48(Real48FromWord(ratio)), HundredUnpacked);
    if (TooLargeToStoreUnpacked(product)) return negative ? CodePoint : CodeCircle;
    uint64_t y = StoredWord(product, ratioNegative);
    uint64_t k = 0;
    if ((y & 0xFF) != 0) {
      Unpacked magnitude = UnpackReal48(Real48FromWord(y));
      if (magnitude.Exponent >= 63) return negative ? CodePoint : CodeCircle;
      k = NearestInteger(magnitude);
      if (k > (ratioNegative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1)) return negative ? CodePoint : CodeCircle;
    }
    if (k != 0) rounded = StoredWord(RoundedQuotient(UnpackInteger(k), HundredUnpacked), ratioNegative);
  }
  RoundedRatio = Real48FromWord(rounded);
  return OrderOf(RoundedRatio) <= OrderOf(PointThreshold) ? CodePoint : CodeCircle;
}


void ResetSmallCircleRule() {
  PointThreshold = Real48{};
  RoundedRatio = Real48{};
}
