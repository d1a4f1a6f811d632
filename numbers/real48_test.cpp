/*
 * Checks the six-byte real on bytes and bits, not on decimal values: fixed tables give the stored
 * form beside the extended form, and random samples cover the values between. Widening and
 * narrowing run once, since they are bit work with no back end behind them. The conversions to
 * 32-bit integers run once for each back end through a parameterised fixture. Inputs that end the
 * program are kept out of the ordinary tables and sit in death tests, where a child process takes
 * the exit and its code is compared. The tables share the layout and rounding rules stated in the
 * header, so a change there shows as changed bytes here.
 */
#include "numbers/real48.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "numbers/conversion_test_util.h"

namespace {

// ---------------------------------------------------------------------------
// Widening and narrowing are bit work: the same for both back ends.

struct Pair48 {
  const char* Name;
  Real48 Stored;
  Extended Value;   // exact widening of Stored
};

// Each row is used in both directions. For 10.0 = 1.25 * 2^3 the exponent byte is 129 + 3 = 0x84,
// and the quarter is fraction bit 37, which is bit 5 of byte 5, hence 0x20. Widened, the exponent
// is 0x84 + 16254 = 0x4002 and the significand regains its leading 1: 0xA000000000000000.
const Pair48 ExactPairs[] = {
    {"1.0", Bytes48(0x81, 0, 0, 0, 0, 0x00), Bits(0x8000000000000000ULL, 0x3FFF)},
    {"-1.0", Bytes48(0x81, 0, 0, 0, 0, 0x80), Bits(0x8000000000000000ULL, 0xBFFF)},
    {"0.5", Bytes48(0x80, 0, 0, 0, 0, 0x00), Bits(0x8000000000000000ULL, 0x3FFE)},
    {"10.0", Bytes48(0x84, 0, 0, 0, 0, 0x20), Bits(0xA000000000000000ULL, 0x4002)},
    {"100.0", Bytes48(0x87, 0, 0, 0, 0, 0x48), Bits(0xC800000000000000ULL, 0x4005)},
    {"60000.0", Bytes48(0x90, 0, 0, 0, 0x60, 0x6A), Bits(0xEA60000000000000ULL, 0x400E)},
    {"0.4 as stored", Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C), Bits(0xCCCCCCCCCD000000ULL, 0x3FFD)},
    {"smallest 2^-128", Bytes48(0x01, 0, 0, 0, 0, 0), Bits(0x8000000000000000ULL, 0x3F7F)},
    {"largest 2^127-2^87", Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F), Bits(0xFFFFFFFFFF000000ULL, 0x407D)},
    {"-largest", Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF), Bits(0xFFFFFFFFFF000000ULL, 0xC07D)},
    {"lowest fraction bit", Bytes48(0x81, 0x01, 0, 0, 0, 0), Bits(0x8000000001000000ULL, 0x3FFF)},
};

// A word stored in place writes its six low bytes, lowest first, the
// bytes Real48FromWord gives, and nothing after them.
TEST(Real48Store, WordInPlaceIsTheSixLowBytes) {
  for (uint64_t word : {uint64_t{0}, uint64_t{0x0000A1B2C3D4E5F6}, uint64_t{0xFFFF807060504030},
                        uint64_t{0x1234FFFFFFFFFFFF}}) {
    // The second element is a guard: it begins right after the first one's six bytes, so a store
    // of the whole eight-byte word would overwrite its first two bytes and lose the 0x5A pattern
    // there.
    Real48 r[2];
    std::memset(r, 0x5A, sizeof r);
    StoreReal48Word(&r[0], word);
    Real48 expected = Real48FromWord(word);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(r[0].Bytes[i], static_cast<uint8_t>(word >> (8 * i))) << i;
      EXPECT_EQ(r[0].Bytes[i], expected.Bytes[i]) << i;
      EXPECT_EQ(r[1].Bytes[i], 0x5A) << i;
    }
  }
}

TEST(Real48Widening, ExactValues) {
  for (const Pair48& p : ExactPairs) {
    SCOPED_TRACE(p.Name);
    Extended got = Real48ToExtended(p.Stored);
    EXPECT_TRUE(SameBits(got, p.Value)) << "input " << Hex(p.Stored) << " expected " << Hex(p.Value)
                                        << " got " << Hex(got);
    // Narrowing starts from the table's value and not from the widened result, so that an error in
    // one direction cannot be hidden by the opposite error in the other.
    Real48 back = ExtendedToReal48(p.Value, CallSite::ReadLineRecord);
    EXPECT_TRUE(SameBytes(back, p.Stored)) << "input " << Hex(p.Value) << " expected "
                                           << Hex(p.Stored) << " got " << Hex(back);
  }
}

// The pattern with only the sign bit set matters most here: it must not widen to -0. These inputs
// do not survive a round trip, since narrowing gives six zero bytes for all of them.
TEST(Real48Widening, ExponentZeroIsPositiveZeroWhateverTheOtherBytes) {
  for (Real48 r : {Bytes48(0, 0, 0, 0, 0, 0), Bytes48(0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF),
                   Bytes48(0, 0, 0, 0, 0, 0x80), Bytes48(0, 1, 2, 3, 4, 5)}) {
    SCOPED_TRACE(Hex(r));
    Extended x = Real48ToExtended(r);
    EXPECT_TRUE(SameBits(x, Bits(0, 0))) << Hex(x);
  }
}

TEST(Real48Widening, EveryCanonicalValueComesBackUnchanged) {
  SampleRandom random{48};
  for (int i = 0; i < 200000; ++i) {
    uint64_t bits = random.Next();
    Real48 r;
    for (int b = 0; b < 6; ++b) r.Bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
    // An exponent byte of 0 would lose the other five bytes, so it becomes 1, the smallest
    // exponent that keeps them. With any exponent from 1 to 255 the round trip is exact: the low
    // 24 bits of the widened significand are zero, so the half unit added in rounding is shifted
    // out again.
    if (r.Bytes[0] == 0) r.Bytes[0] = 1;
    Real48 back = ExtendedToReal48(Real48ToExtended(r), CallSite::ReadLineRecord);
    ASSERT_TRUE(SameBytes(back, r)) << "input " << Hex(r) << " got " << Hex(back);
  }
}

struct Narrowing {
  const char* Name;
  Extended Value;
  Real48 Expected;
};

// Defined before the tables that copy it, because objects at namespace scope in one file are
// initialised in the order of their definitions.
const Real48 Zero48 = Bytes48(0, 0, 0, 0, 0, 0);

// The row 1 + 2^-40 tells the two tie rules apart: half to even would keep the fraction 0, half
// away from zero gives 1. On the odd side both rules give 2: 0x8000000001800000 + 0x800000 =
// 0x8000000002000000, shifted right by 24. In the row of all ones the same addition wraps around
// 64 bits, so the significand restarts at its leading 1 and the exponent byte goes from 0x81 to
// 0x82.
const Narrowing NarrowingCases[] = {
    {"+0", Bits(0, 0x0000), Zero48},
    {"-0", Bits(0, 0x8000), Zero48},
    {"largest denormal", Bits(0x7FFFFFFFFFFFFFFFULL, 0x0000), Zero48},
    {"smallest normal extended", Bits(0x8000000000000000ULL, 0x0001), Zero48},
    {"just below 2^-128, would round up to it", Bits(0xFFFFFFFFFFFFFFFFULL, 0x3F7E), Zero48},
    {"-(just below 2^-128)", Bits(0xFFFFFFFFFFFFFFFFULL, 0xBF7E), Zero48},
    {"2^-128", Bits(0x8000000000000000ULL, 0x3F7F), Bytes48(0x01, 0, 0, 0, 0, 0)},
    {"nearest extended to 0.4", Bits(0xCCCCCCCCCCCCCCCDULL, 0x3FFD), Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C)},
    {"nearest extended to 0.01", Bits(0xA3D70A3D70A3D70AULL, 0x3FF8), Bytes48(0x7A, 0x71, 0x3D, 0x0A, 0xD7, 0x23)},
    // Halfway cases go away from zero.
    {"1 + 2^-40 (tie)", Bits(0x8000000000800000ULL, 0x3FFF), Bytes48(0x81, 0x01, 0, 0, 0, 0x00)},
    {"-(1 + 2^-40) (tie)", Bits(0x8000000000800000ULL, 0xBFFF), Bytes48(0x81, 0x01, 0, 0, 0, 0x80)},
    {"just below the tie", Bits(0x80000000007FFFFFULL, 0x3FFF), Bytes48(0x81, 0, 0, 0, 0, 0x00)},
    {"just above the tie", Bits(0x8000000000800001ULL, 0x3FFF), Bytes48(0x81, 0x01, 0, 0, 0, 0x00)},
    {"1 + 3 * 2^-40 (tie, odd side)", Bits(0x8000000001800000ULL, 0x3FFF), Bytes48(0x81, 0x02, 0, 0, 0, 0x00)},
    // The rounding carries into the exponent: 2 - 2^-41 becomes 2.
    {"2 - 2^-41 carries", Bits(0xFFFFFFFFFF800000ULL, 0x3FFF), Bytes48(0x82, 0, 0, 0, 0, 0x00)},
    {"-(2 - 2^-64) carries", Bits(0xFFFFFFFFFFFFFFFFULL, 0xBFFF), Bytes48(0x82, 0, 0, 0, 0, 0x80)},
    {"largest, 2^127 - 2^87", Bits(0xFFFFFFFFFF000000ULL, 0x407D), Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F)},
    {"just below 2^127 - 2^86", Bits(0xFFFFFFFFFF7FFFFFULL, 0x407D), Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F)},
};

TEST(Real48Narrowing, RoundsHalfAwayFromZeroAndFlushesBelowTheRange) {
  for (const Narrowing& c : NarrowingCases) {
    SCOPED_TRACE(c.Name);
    // Tested before the conversion, because a row wrongly judged too large could end the whole
    // test program in the next call instead of failing here.
    EXPECT_FALSE(TooLargeToStore(c.Value));
    Real48 got = ExtendedToReal48(c.Value, CallSite::ReadLineRecord);
    EXPECT_TRUE(SameBytes(got, c.Expected)) << "input " << Hex(c.Value) << " expected "
                                            << Hex(c.Expected) << " got " << Hex(got);
  }
}

// The report names the site the caller passed: here the line record's
// numbers, 0007:00E1.
std::string ReportPattern(int code) {
  char s[64];
  // The doubled backslash reaches the regular expression as one, so that the final dot matches
  // only a dot.
  std::snprintf(s, sizeof s, "Runtime error %03d at 0007:00E1\\.", code);
  return s;
}

// Death tests see stderr only; the report goes to stdout.
void ReportOnStandardError() { dup2(2, 1); }

TEST(Real48NarrowingDeathTest, MagnitudeFrom2To127Minus2To86EndsWith205) {
  const Extended tooLarge[] = {
      Bits(0xFFFFFFFFFF800000ULL, 0x407D),  // 2^127 - 2^86: rounds up to 2^127
      Bits(0xFFFFFFFFFF800000ULL, 0xC07D),  // its negative
      Bits(0x8000000000000000ULL, 0x407E),  // 2^127
      Bits(0x8000000000000000ULL, 0x7FFF),  // infinity
      Bits(0xC000000000000000ULL, 0xFFFF),  // the default NaN
      Bits(0x8000000000000000ULL, 0x7FFE),  // the largest binade of the extended range
      Bits(0x7FFFFFFFFFFFFFFFULL, 0x407E),  // an unnormal of that binade
  };
  for (Extended x : tooLarge) {
    SCOPED_TRACE(Hex(x));
    // The limit is exponent 0x407D with the significand at its bound: (0x407D << 1 | 1) is just
    // above 0x407D << 1. From 0x407E up the exponent decides alone, so the unnormal row counts as
    // too large although its significand is below the bound.
    EXPECT_TRUE(TooLargeToStore(x));
    EXPECT_EXIT(ExtendedToReal48(x, CallSite::ReadLineRecord), ::testing::ExitedWithCode(205), "");
  }
  // The redirection happens inside the statement, hence in the child process only; the test
  // program's own standard output stays as it was. The loop above compares exit codes, and this
  // one case also checks the text of the report.
  auto stop = [&] { ReportOnStandardError(); ExtendedToReal48(tooLarge[0], CallSite::ReadLineRecord); };
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(205), ReportPattern(205));
}

// ---------------------------------------------------------------------------
// Integers: the conversions to 32 bits go through the back end.

class Real48Integers : public EachBackEnd {};

// Rounded is only looked at when RoundFits; the others are the death test's.
struct ToIntCase {
  const char* Name;
  Extended Value;
  int32_t Truncated;
  // False where truncation fits but rounding does not: 2147483647.9 truncates to 2147483647 but
  // rounds to 2^31, which would end the test program.
  bool RoundFits;
  int32_t Rounded;
};

// Ties go to the even neighbour here, unlike in narrowing: 1.5 and 2.5 both round to 2. The lowest
// integer is written as -2147483647 - 1 because the literal 2147483648 does not fit an int.
const ToIntCase ToIntCases[] = {
    {"-2.7", Bits(0xACCCCCCCCCCCCCCDULL, 0xC000), -2, true, -3},
    {"2147483647.9", Bits(0xFFFFFFFFCCCCCCCDULL, 0x401D), 2147483647, false, 0},
    {"2147483647.4", Bits(0xFFFFFFFECCCCCCCDULL, 0x401D), 2147483647, true, 2147483647},
    {"-2147483648.9", Bits(0x80000000E6666666ULL, 0xC01E), -2147483647 - 1, false, 0},
    {"-2147483648.5 (tie to even -2^31)", Bits(0x8000000080000000ULL, 0xC01E), -2147483647 - 1, true,
     -2147483647 - 1},
    {"0.5", Bits(0x8000000000000000ULL, 0x3FFE), 0, true, 0},
    {"-0.5", Bits(0x8000000000000000ULL, 0xBFFE), 0, true, 0},
    {"1.5", Bits(0xC000000000000000ULL, 0x3FFF), 1, true, 2},
    {"2.5", Bits(0xA000000000000000ULL, 0x4000), 2, true, 2},
    {"3.5", Bits(0xE000000000000000ULL, 0x4000), 3, true, 4},
    {"-2.5", Bits(0xA000000000000000ULL, 0xC000), -2, true, -2},
    {"-3.5", Bits(0xE000000000000000ULL, 0xC000), -3, true, -4},
    {"-0", Bits(0, 0x8000), 0, true, 0},
    {"2^-16445, the smallest denormal", Bits(1, 0x0000), 0, true, 0},
};

TEST_P(Real48Integers, TruncAndRoundInRange) {
  for (const ToIntCase& c : ToIntCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TruncToInt(c.Value, CallSite::ReadLineRecord), c.Truncated) << Hex(c.Value);
    if (c.RoundFits) {
      EXPECT_EQ(RoundToInt(c.Value, CallSite::ReadLineRecord), c.Rounded) << Hex(c.Value);
    }
  }
  // Only the invalid flag is looked at, since it alone makes the conversions stop.
  EXPECT_EQ(ExtendedFlags() & FlagInvalid, 0);
}

// A fixture of its own, because googletest runs suites whose names end in DeathTest before the
// others.
class Real48IntegersDeathTest : public EachBackEnd {};

TEST_P(Real48IntegersDeathTest, OutOfRangeEndsWithTheBackEndsCode) {
  int code = GetParam() == BackEnd::Hardware ? 207 : 205;
  // -2147483648.9 is absent because it truncates to -2^31, which fits; the first negative value to
  // fail is -2147483649.
  const Extended truncOutOfRange[] = {
      Bits(0x8000000000000000ULL, 0x401E),  // 2147483648.0
      Bits(0x8000000100000000ULL, 0xC01E),  // -2147483649.0
      Bits(0x8000000000000000ULL, 0x7FFF),  // infinity
  };
  for (Extended x : truncOutOfRange) {
    SCOPED_TRACE(Hex(x));
    EXPECT_EXIT(TruncToInt(x, CallSite::ReadLineRecord), ::testing::ExitedWithCode(code), "");
  }
  // The bounds are not symmetric under ties to even: 2147483647.5 goes up to 2^31 and fails, while
  // -2147483648.5 goes to -2^31 and belongs to the table of values in range.
  const Extended roundOutOfRange[] = {
      Bits(0xFFFFFFFFCCCCCCCDULL, 0x401D),  // 2147483647.9
      Bits(0xFFFFFFFF00000000ULL, 0x401D),  // 2147483647.5, tie to even 2^31
      Bits(0x8000000180000000ULL, 0xC01E),  // -2147483649.5
      Bits(0x80000000E6666666ULL, 0xC01E),  // -2147483648.9
  };
  for (Extended x : roundOutOfRange) {
    SCOPED_TRACE(Hex(x));
    EXPECT_EXIT(RoundToInt(x, CallSite::ReadLineRecord), ::testing::ExitedWithCode(code), "");
  }
  auto stop = [&] { ReportOnStandardError(); TruncToInt(truncOutOfRange[0], CallSite::ReadLineRecord); };
  EXPECT_EXIT(stop(), ::testing::ExitedWithCode(code), ReportPattern(code));
}

// For 2147483647 the top bit is 30, so the exponent byte is 129 + 30 = 0x9F. The magnitude shifted
// left by 9 is 0xFFFFFFFE00; without its leading 1 that leaves the bytes 00 FE FF FF 7F, lowest
// first.
TEST(Real48FromInteger, ExactBytes) {
  struct {
    int32_t Value;
    Real48 Expected;
  } const cases[] = {
      {0, Zero48},
      {1, Bytes48(0x81, 0, 0, 0, 0, 0x00)},
      {-1, Bytes48(0x81, 0, 0, 0, 0, 0x80)},
      {10, Bytes48(0x84, 0, 0, 0, 0, 0x20)},
      {100, Bytes48(0x87, 0, 0, 0, 0, 0x48)},
      {60000, Bytes48(0x90, 0, 0, 0, 0x60, 0x6A)},
      {-2147483647 - 1, Bytes48(0xA0, 0, 0, 0, 0, 0x80)},
      {2147483647, Bytes48(0x9F, 0x00, 0xFE, 0xFF, 0xFF, 0x7F)},
      {-32768, Bytes48(0x90, 0, 0, 0, 0, 0x80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value);
    Real48 got = IntToReal(c.Value);
    EXPECT_TRUE(SameBytes(got, c.Expected)) << "expected " << Hex(c.Expected) << " got " << Hex(got);
  }
}

// Widening IntToReal's bytes gives the back end's exact integer load.
TEST_P(Real48Integers, IntToRealIsTheExactIntegerLoad) {
  SampleRandom random{32};
  for (int i = 0; i < 100000; ++i) {
    // The varying shift spreads the samples over all magnitudes: a shift of 60 leaves a number
    // below 16, while unshifted 32-bit values would hardly ever be that small.
    int32_t v = static_cast<int32_t>(random.Next() >> (random.Below(32) + 32));
    if (random.Below(2)) v = -v;
    Extended widened = Real48ToExtended(IntToReal(v));
    Extended loaded = ExtFromInt32(v);
    ASSERT_TRUE(SameBits(widened, loaded)) << v << ": " << Hex(widened) << " vs " << Hex(loaded);
    // The 40 significant bits hold every 32-bit integer without a fraction, so truncation and
    // rounding must both return the number itself.
    ASSERT_EQ(TruncToInt(widened, CallSite::ReadLineRecord), v);
    ASSERT_EQ(RoundToInt(widened, CallSite::ReadLineRecord), v);
  }
}

// A TEST_P suite has no cases until it is instantiated, so each new fixture with a back end as its
// parameter needs its own line here.
KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(Real48Integers);
KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(Real48IntegersDeathTest);

}  // namespace
