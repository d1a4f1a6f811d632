#include "driver/small_circle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "driver/switches.h"
#include "exchange/records.h"
#include "numbers/extended.h"
#include "numbers/number_text.h"

namespace {

constexpr Real48 Largest = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}};    // 2^127 - 2^87
constexpr Real48 Smallest = {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00}};   // 2^-128
// Given as bytes and not through Stored, so that a comparison with it does not rest on ParseReal
// being right.
constexpr Real48 Point4 = {{0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C}};
constexpr Real48 Point01 = {{0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23}};
constexpr Real48 R60000 = {{0x90, 0x00, 0x00, 0x00, 0x60, 0x6A}};

// The sign is the top bit of the last byte and the magnitude is kept apart from it, so flipping
// that one bit is enough.
Real48 Negated(Real48 r) {
  r.Bytes[5] ^= 0x80;
  return r;
}

// The stored value of a number text; the texts used here are all within
// range, so nothing stops.
Real48 Stored(const char* text) {
  // ParseReal leaves 0 here when it accepts the whole text. A mistyped number in a table therefore
  // fails at this check, with its text shown, instead of passing on as some other value.
  uint16_t position = 0;
  const Extended x =
      ParseReal(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)), &position);
  EXPECT_EQ(position, 0) << text;
  return ExtendedToReal48(x, CallSite::ReadLineRecord);
}

std::string Hex(Real48 r) {
  // Six pairs of digits, five blanks and the closing zero make exactly 18 characters.
  char out[3 * 6];
  std::snprintf(out, sizeof out, "%02X %02X %02X %02X %02X %02X", r.Bytes[0], r.Bytes[1], r.Bytes[2],
                r.Bytes[3], r.Bytes[4], r.Bytes[5]);
  return out;
}

// Runs body once with each back end this build has, with the flags clear.
void ForEachBackEnd(const std::function<void()>& body) {
  // The software back end runs in every build, the x87 one only where it is available.
  // UseHardwareArithmetic is not put back afterwards, so code that follows runs on the back end
  // chosen last.
  for (int hardware = 0; hardware <= (HardwareArithmeticAvailable() ? 1 : 0); ++hardware) {
    SCOPED_TRACE(hardware ? "x87 back end" : "software back end");
    UseHardwareArithmetic = hardware != 0;
    ClearExtendedFlags();
    body();
  }
}

// Compares all six bytes, so a difference in the last bit fails, and the message shows both values
// in hexadecimal.
#define EXPECT_SAME_REAL(got, want) EXPECT_EQ(Hex(got), Hex(want))

TEST(IntPower, RepeatedSquaringGivesExactPowers) {
  struct Case {
    Real48 base;
    int16_t exponent;
    const char* want;
  } const cases[] = {
      {Stored("10"), 2, "100"},   {Stored("10"), 0, "1"},    {Stored("10"), 1, "10"},
      {Stored("10"), 3, "1000"},  {Stored("2"), 10, "1024"}, {Stored("0.5"), 3, "0.125"},
      {Stored("-3"), 3, "-27"},   {Stored("10"), -2, "0.01"}, {Stored("2"), -3, "0.125"},
  };
  // The bases were stored once, before the loop, so both back ends start from identical bytes. By
  // squaring, 2 to the power 10 is 4 times 256, the factors for exponents 2 and 8.
  ForEachBackEnd([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.want);
      EXPECT_SAME_REAL(IntPower(c.base, c.exponent), Stored(c.want));
    }
    EXPECT_SAME_REAL(IntPower(Stored("10"), 2), (Real48{{0x87, 0, 0, 0, 0, 0x48}}));
  });
}

// RoundTo's hundredths take 100 as it stands instead of IntPower(10, 2):
// the same bytes, and no flag raised, in both back ends.
TEST(IntPower, TenSquaredIsTheHundredOfEveryCircle) {
  ForEachBackEnd([&] {
    ClearExtendedFlags();
    EXPECT_SAME_REAL(IntPower(Stored("10"), 2), (Real48{{0x87, 0, 0, 0, 0, 0x48}}));
    // The whole flag word must be 0 here, where other tests mask three flags: 10 times 10 is exact
    // and gives no cause for any.
    EXPECT_EQ(ExtendedFlags(), 0);
  });
}

struct RoundCase {
  const char* x;
  const char* want;  // nullptr: the rounding cannot be carried out
};

// RoundTo scales, rounds to a whole number and scales back: 0.406 becomes 40.6, then 41, then
// 0.41. The limits follow from the whole number being 32 bits wide: 21474836.47 gives 2147483647,
// the largest that fits, and 21474836.48 gives one more and is refused. On the negative side
// -2147483648 still fits.
TEST(RoundTo, HundredthsTiesToEvenAfterTheProductIsStored) {
  const RoundCase cases[] = {
      {"0", "0"},
      {"0.404", "0.4"},
      {"0.396", "0.4"},
      {"0.406", "0.41"},
      {"0.004", "0"},
      {"-0.004", "0"},
      {"60000.004", "60000"},
      {"60000.01", "60000.01"},
      {"-1.239", "-1.24"},
      // Exact halves go to the even hundredth.
      {"0.125", "0.12"},
      {"0.375", "0.38"},
      {"-0.125", "-0.12"},
      // The hundredfold of the stored 0.005 lies above one half, and of the
      // stored 0.135 below 13.5; storing the product brings both onto the
      // half, which then goes to even.
      {"0.005", "0"},
      {"0.025", "0.02"},
      {"0.135", "0.14"},
      // Not brought onto a half: 6.500000000005 and 100.49999999992 stay
      // off it when stored.
      {"0.065", "0.07"},
      {"1.005", "1"},
      // The 32-bit range of the rounded hundredfold.
      {"21474836.47", "21474836.47"},
      {"-21474836.48", "-21474836.48"},
      {"21474836.48", nullptr},
      {"-21474836.49", nullptr},
      {"1E9", nullptr},
      {"1E30", nullptr},
      {"-1E30", nullptr},
      // Below 2^-128 after the division: 1E-38 rounds to 0.
      {"1E-38", "0"},
  };
  ForEachBackEnd([&] {
    for (const RoundCase& c : cases) {
      SCOPED_TRACE(c.x);
      // No case expects 7, so a refused call that wrote to its result would show, and so would an
      // accepted one that did not.
      Real48 got = Stored("7");
      const bool done = RoundTo(Stored(c.x), 2, &got);
      if (c.want == nullptr) {
        EXPECT_FALSE(done);
        EXPECT_SAME_REAL(got, Stored("7"));  // untouched
      } else {
        EXPECT_TRUE(done);
        EXPECT_SAME_REAL(got, Stored(c.want));
      }
    }
  });
}

TEST(RoundTo, KnownBytesAndTheLimitsOfStoring) {
  ForEachBackEnd([&] {
    Real48 got{};
    ASSERT_TRUE(RoundTo(Stored("0.4"), 2, &got));
    EXPECT_SAME_REAL(got, Point4);
    ASSERT_TRUE(RoundTo(Stored("0.01"), 2, &got));
    EXPECT_SAME_REAL(got, Point01);
    ASSERT_TRUE(RoundTo(Stored("60000"), 2, &got));
    EXPECT_SAME_REAL(got, R60000);
    // The hundredfold is still far below one half, so the whole number is 0 and the result has all
    // six bytes zero.
    ASSERT_TRUE(RoundTo(Smallest, 2, &got));
    EXPECT_SAME_REAL(got, Real48{});

    // Hundredfolds beyond what a Real48 holds: refused, never stopped on.
    EXPECT_FALSE(RoundTo(Largest, 2, &got));
    EXPECT_FALSE(RoundTo(Negated(Largest), 2, &got));
    EXPECT_FALSE(RoundTo(Stored("1.71E36"), 2, &got));
    EXPECT_EQ(ExtendedFlags() & (FlagInvalid | FlagOverflow | FlagDivideByZero), 0);

    // Decimal counts whose power of ten IntPower cannot reach.
    EXPECT_FALSE(RoundTo(Stored("1"), -1, &got));
    EXPECT_FALSE(RoundTo(Stored("1"), 32, &got));
    // With no decimals the scale is 1, and the tie 1.5 goes to the even 2. With six, 0.0001236
    // becomes 123.6, then 124, then 0.000124.
    ASSERT_TRUE(RoundTo(Stored("1.5"), 0, &got));
    EXPECT_SAME_REAL(got, Stored("2"));
    ASSERT_TRUE(RoundTo(Stored("0.0001236"), 6, &got));
    EXPECT_SAME_REAL(got, Stored("0.000124"));
  });
}

struct CircleCase {
  const char* name;
  Real48 radius;
  Real48 scale;
  Real48 threshold;
  int16_t want;
};

// The ratio is radius over scale, rounded to hundredths before it is compared: 0.82 over 2 gives
// 0.41 and stays a circle at 0.4, while 0.404 rounds to 0.4 and is a point. Hence 0.375, rounded
// to 0.38, is a circle at threshold 0.37 and a point at 0.38. A scale of 0 gives a circle whatever
// the radius, and two negative values give a positive ratio.
TEST(ApplySmallCircleRule, RoundedRatioAtOrBelowThresholdIsAPoint) {
  const CircleCase cases[] = {
      {"0.4", Stored("0.4"), Stored("1"), Point4, CodePoint},
      {"0.404", Stored("0.404"), Stored("1"), Point4, CodePoint},
      {"0.396", Stored("0.396"), Stored("1"), Point4, CodePoint},
      {"0.406", Stored("0.406"), Stored("1"), Point4, CodeCircle},
      {"0.41", Stored("0.41"), Stored("1"), Point4, CodeCircle},
      {"0.8 scale 2", Stored("0.8"), Stored("2"), Point4, CodePoint},
      {"0.82 scale 2", Stored("0.82"), Stored("2"), Point4, CodeCircle},
      {"0.2 scale 0.5", Stored("0.2"), Stored("0.5"), Point4, CodePoint},
      {"0.3 scale 0.5", Stored("0.3"), Stored("0.5"), Point4, CodeCircle},
      {"radius 0", Stored("0"), Stored("1"), Point4, CodePoint},
      {"negative radius", Stored("-5"), Stored("1"), Point4, CodePoint},
      {"negative scale", Stored("5"), Stored("-1"), Point4, CodePoint},
      {"radius 0, negative scale", Stored("0"), Stored("-1"), Point4, CodePoint},
      {"both negative", Stored("-5"), Stored("-1"), Point4, CodeCircle},
      {"scale 0", Stored("0.1"), Stored("0"), Point4, CodeCircle},
      {"scale 0, radius 0", Stored("0"), Stored("0"), Point4, CodeCircle},
      {"scale 0, negative radius", Stored("-1"), Stored("0"), Point4, CodeCircle},
      {"0.125 threshold 0.12", Stored("0.125"), Stored("1"), Stored("0.12"), CodePoint},
      {"0.125 threshold 0.11", Stored("0.125"), Stored("1"), Stored("0.11"), CodeCircle},
      {"0.375 threshold 0.37", Stored("0.375"), Stored("1"), Stored("0.37"), CodeCircle},
      {"0.375 threshold 0.38", Stored("0.375"), Stored("1"), Stored("0.38"), CodePoint},
      {"60000 threshold 60000", Stored("60000"), Stored("1"), R60000, CodePoint},
      {"60000.01 threshold 60000", Stored("60000.01"), Stored("1"), R60000, CodeCircle},
      // Ratios too large to round: the sign decides.
      {"1E30 scale 1E-30", Stored("1E30"), Stored("1E-30"), Point4, CodeCircle},
      {"-1E30 scale 1E-30", Stored("-1E30"), Stored("1E-30"), Point4, CodePoint},
      {"1E30 scale -1E-30", Stored("1E30"), Stored("-1E-30"), Point4, CodePoint},
      {"largest over smallest", Largest, Smallest, Point4, CodeCircle},
      {"1E20 scale 1", Stored("1E20"), Stored("1"), R60000, CodeCircle},
      {"-1E20 scale 1", Stored("-1E20"), Stored("1"), Point4, CodePoint},
      {"1E36 scale 1", Stored("1E36"), Stored("1"), R60000, CodeCircle},
      // A ratio below the smallest Real48 stores as 0.
      {"smallest over largest", Smallest, Largest, Point4, CodePoint},
  };
  ForEachBackEnd([&] {
    for (const CircleCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Groups not set below have scale 0, which makes every circle stay a circle, so a lookup in
      // a wrong group shows up in the cases that expect a point.
      std::memset(GroupScales, 0, sizeof GroupScales);
      CurrentGroup = 9;
      GroupScales[9] = c.scale;
      GroupScales[0] = Stored("1");  // must not be the one consulted
      // The radius is in slot 3. With scale 1 and threshold 0.4, taking 10 or 20 for it would give
      // a circle where a point is wanted.
      RecordValues[1] = Stored("10");
      RecordValues[2] = Stored("20");
      RecordValues[3] = c.radius;
      PointThreshold = c.threshold;
      EXPECT_EQ(ApplySmallCircleRule(), c.want);
      // The rule only reads the radius and the threshold; both must come out with the same bytes.
      EXPECT_SAME_REAL(RecordValues[3], c.radius);
      EXPECT_SAME_REAL(PointThreshold, c.threshold);
    }
  });
}

TEST(ApplySmallCircleRule, SetsRoundedRatio) {
  ForEachBackEnd([&] {
    CurrentGroup = 0;
    GroupScales[0] = Stored("2");
    RecordValues[3] = Stored("0.8");
    PointThreshold = Point4;
    EXPECT_EQ(ApplySmallCircleRule(), CodePoint);
    EXPECT_SAME_REAL(RoundedRatio, Point4);
    // The ratio keeps its sign: -0.25 over 2 is -0.125, and the tie -12.5 goes to the even -12.
    // Being below the threshold, it is a point.
    RecordValues[3] = Stored("-0.25");
    EXPECT_EQ(ApplySmallCircleRule(), CodePoint);
    EXPECT_SAME_REAL(RoundedRatio, Stored("-0.12"));
  });
}

// The small-circle rule by its steps in the extended arithmetic, each
// stored value rounded by ExtendedToReal48: the reference of the rule.
int16_t ApplySmallCircleRuleBySteps() {
  // Scale 0, also before the first "hs": no division, the circle stays.
  const Extended scale = Real48ToExtended(GroupScales[CurrentGroup]);
  if (ExtIsZero(scale)) return CodeCircle;
  // Both operands are stored values: the quotient raises no fault.
  const Extended q = ExtDiv(Real48ToExtended(RecordValues[3]), scale);
  CheckArithmetic(CallSite::CircleRatio);
  // A ratio too large to store or to round decides by its sign alone.
  const int16_t bySign = ExtIsNegative(q) ? CodePoint : CodeCircle;
  if (TooLargeToStore(q)) return bySign;
  if (!RoundTo(ExtendedToReal48(q, CallSite::CircleRatioStore), 2, &RoundedRatio)) return bySign;
  const bool atOrBelow = ExtLessEqual(Real48ToExtended(RoundedRatio), Real48ToExtended(PointThreshold));
  CheckArithmetic(CallSite::CircleCompare);
  return atOrBelow ? CodePoint : CodeCircle;
}

// The rule on integers against its steps, in both back ends: the same
// answer and the same RoundedRatio (set, or left as it was) for radii and
// scales of random bits (ratios too large to store or to round, ratios that
// store as 0), for ratios on and beside a tie of the hundredths, around
// the 32-bit limits of the rounding, and for thresholds of either sign.
TEST(SmallCircleRule, IntegersAsTheSteps) {
  uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&] {
    state += 0x9E3779B97F4A7C15ULL;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  };
  auto randomReal = [&] {
    uint64_t bits = next();
    Real48 r;
    for (int i = 0; i < 6; ++i) r.Bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    return r;
  };
  const char* const nearLimits[] = {"21474836.47", "21474836.475", "21474836.48", "21474836.485", "21474836.49",
                                    "-21474836.47", "-21474836.48", "-21474836.485", "-21474836.49", "-21474836.5",
                                    "0.005", "-0.005", "0.004999", "0.015", "0.025", "1E-38", "1.7E38"};
  const char* const scales[] = {"1", "2", "0.5", "0.25", "5", "10", "0.1", "3", "-1", "7.5"};
  int decided = 0;
  ForEachBackEnd([&] {
    for (int i = 0; i < 200000; ++i) {
      Real48 radius, scale;
      switch (i % 4) {
        case 0:
          radius = randomReal();
          scale = randomReal();
          break;
        case 1: {   // a ratio of hundredths with a 5 after them, or beside it
          // One draw at a time: the order of a call's arguments is the
          // compiler's.
          const char* sign = next() % 2 ? "-" : "";
          unsigned long long whole = next() % (1 + next() % 100000);
          unsigned long long hundredths = next() % 100;
          char last = "5496"[next() % 4];
          char text[40];
          std::snprintf(text, sizeof text, "%s%llu.%02llu%c", sign, whole, hundredths, last);
          scale = Stored(scales[next() % 10]);
          Real48 ratio = Stored(text);
          radius = ExtendedToReal48(ExtMul(Real48ToExtended(ratio), Real48ToExtended(scale)), CallSite::ReadLineRecord);
          ClearExtendedFlags();
          break;
        }
        case 2:
          radius = Stored(nearLimits[next() % 17]);
          scale = Stored(scales[next() % 10]);
          break;
        default:   // exponents near each other
          radius = randomReal();
          scale = randomReal();
          scale.Bytes[0] = static_cast<uint8_t>(radius.Bytes[0] + next() % 16 - 8);
          break;
      }
      if (i % 50 == 7) {   // a ratio at the foot of the range, where storing gives 0 or 2^-128
        scale = Stored(scales[next() % 3]);
        radius.Bytes[0] = static_cast<uint8_t>(scale.Bytes[0] - 128 + next() % 3);
      }
      if (next() % 64 == 0) radius.Bytes[0] = 0;
      if (next() % 64 == 0) scale.Bytes[0] = 0;
      Real48 threshold = next() % 2 ? Point4 : randomReal();
      std::memset(GroupScales, 0, sizeof GroupScales);
      CurrentGroup = static_cast<int16_t>(next() % 16);
      GroupScales[CurrentGroup] = scale;
      RecordValues[3] = radius;
      PointThreshold = threshold;
      const Real48 before = randomReal();
      RoundedRatio = before;
      int16_t steps = ApplySmallCircleRuleBySteps();
      const Real48 stepsRatio = RoundedRatio;
      ClearExtendedFlags();
      RoundedRatio = before;
      int16_t integers = ApplySmallCircleRule();
      ASSERT_EQ(integers, steps) << Hex(radius) << " / " << Hex(scale) << " threshold " << Hex(threshold);
      ASSERT_EQ(Hex(RoundedRatio), Hex(stepsRatio)) << Hex(radius) << " / " << Hex(scale);
      decided += std::memcmp(&RoundedRatio, &before, sizeof before) == 0 ? 0 : 1;
    }
  });
  EXPECT_GT(decided, 100000);
  // The store and the rule as a new process has them, for the tests that
  // run a pass after this one.
  ResetRecordStore();
  ResetSmallCircleRule();
}

struct ThresholdCase {
  const char* tail;
  Real48 want;
};

TEST(SetPointThreshold, LastSSwitchDecidesAndUnusableValuesGive04) {
  const ThresholdCase cases[] = {
      {"", Point4},
      {"/S0.01", Point01},
      {"/S0.005", Point4},  // half a hundredth goes to the even 0.00
      {"/S60000", R60000},
      {"/S60000.004", R60000},
      {"/S0.004", Point4},
      {"/S60000.01", Point4},
      {"/S-1", Point4},
      {"/S0", Point4},
      {"/Sabc", Point4},
      {"/S", Point4},
      {"-S", Point4},
      {"/S1E9", Point4},
      {"/S1E39", Point4},
      {"/S-1E39", Point4},
      {"/S1E4000", Point4},
      {"/S1E-60", Point4},
      {"/s0.2", Stored("0.2")},
      {"-S0.2", Stored("0.2")},
      {"/S0.2 /S0.3", Stored("0.3")},
      {"/S0.2 /Sabc", Point4},
      {"/S1E39 /S0.3", Stored("0.3")},
      {"/S0.2 /S1E39", Point4},
      {"/S0.2 /X5", Stored("0.2")},
      {"/X5", Point4},
      {"/T0.2 x S0.2 /", Point4},
      {"/S0.256", Stored("0.26")},
      {"/S1e2", Stored("100")},
      {"/S.5", Stored("0.5")},
      {"/S+7", Stored("7")},
      {"/S\"0.2\"", Point4},
      {"\"/S0.2\"", Point4},
      {"/S0000000000000000000012345", Point4},  // cut to twenty zeros
      {"/S0000000000000000000123456", Stored("1")},  // cut to ...0001
  };
  ForEachBackEnd([&] {
    for (const ThresholdCase& c : cases) {
      SCOPED_TRACE(c.tail);
      // ParseSwitchTail leaves slots without a switch as they were. Without this, the empty tail
      // of a second back end's round would find the last case's switch in slot 1 and give 1
      // instead of 0.4.
      std::memset(SwitchTable, 0, sizeof SwitchTable);
      CommandTail tail;
      SetString(tail, c.tail);
      ParseSwitchTail(tail);
      // Differs from every expected value except that of "/S+7", so a call that left the threshold
      // alone would be noticed, above all where 0.4 is due.
      PointThreshold = Stored("7");
      SetPointThreshold();
      EXPECT_SAME_REAL(PointThreshold, c.want);
      // Values such as 1E39 and 1E4000 must be turned down without leaving any of these three
      // flags raised.
      EXPECT_EQ(ExtendedFlags() & (FlagInvalid | FlagOverflow | FlagDivideByZero), 0);
    }
  });
}

// Runs once, on whichever back end is selected at the time.
TEST(SetPointThreshold, ValueWithOneTrailingBlankIsStillANumber) {
  // Switch values never hold a blank when they come from the command tail;
  // set directly, they are read as any field is.
  std::memset(SwitchTable, 0, sizeof SwitchTable);
  SwitchTable[1].Letter = 'S';
  SetString(SwitchTable[1].Value, "0.3 ");
  SetPointThreshold();
  EXPECT_SAME_REAL(PointThreshold, Stored("0.3"));
  // One blank is dropped and the other stays, so the text is no number. The threshold held 0.3
  // from the call before, which shows that 0.4 is written anew.
  SetString(SwitchTable[1].Value, "0.3  ");
  SetPointThreshold();
  EXPECT_SAME_REAL(PointThreshold, Point4);
}

}  // namespace
