#include "numbers/number_text.h"
#include "numbers/digit_pairs.h"
#include "numbers/plain_number.h"
#include "numbers/power_of_ten.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "numbers/conversion_test_util.h"
#include "numbers/real48.h"

namespace {

// A larger differential run: KVR_LARGE_SAMPLE=<factor> multiplies the
// random sample sizes below.
int SampleFactor() {
  const char* factor = std::getenv("KVR_LARGE_SAMPLE");
  int f = factor != nullptr ? std::atoi(factor) : 1;
  return f > 0 ? f : 1;
}

// ---------------------------------------------------------------------------
// Exact big integers, enough for 10^4096 (13607 bits), to recompute the
// table T0..T9 independently of any floating-point arithmetic.

struct BigNumber {
  static const int Capacity = 440;   // 32-bit limbs, 14080 bits
  uint32_t Limbs[Capacity];          // least significant first
  int Count;
};

void MultiplySmall(BigNumber& b, uint32_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < b.Count; ++i) {
    uint64_t product = static_cast<uint64_t>(b.Limbs[i]) * factor + carry;
    b.Limbs[i] = static_cast<uint32_t>(product);
    carry = product >> 32;
  }
  if (carry != 0) b.Limbs[b.Count++] = static_cast<uint32_t>(carry);
}

BigNumber BigPowerOfTen(int n) {
  BigNumber b;
  b.Limbs[0] = 1;
  b.Count = 1;
  for (; n >= 9; n -= 9) MultiplySmall(b, 1000000000u);
  for (; n > 0; --n) MultiplySmall(b, 10);
  return b;
}

int BitOf(const BigNumber& b, int i) { return b.Limbs[i / 32] >> (i % 32) & 1; }

// The extended value nearest to b, ties to even.
Extended NearestExtended(const BigNumber& b) {
  int length = 32 * b.Count;
  while (BitOf(b, length - 1) == 0) --length;
  uint64_t significand = 0;
  int low = length > 64 ? length - 64 : 0;
  for (int i = length - 1; i >= low; --i) significand = significand << 1 | static_cast<uint64_t>(BitOf(b, i));
  int exponent = length - 1;
  if (length < 64) significand <<= 64 - length;
  if (low > 0) {
    bool half = BitOf(b, low - 1) != 0;
    bool below = false;
    for (int i = low - 2; i >= 0 && !below; --i) below = BitOf(b, i) != 0;
    if (half && (below || (significand & 1))) {
      if (++significand == 0) {
        significand = uint64_t{1} << 63;
        ++exponent;
      }
    }
  }
  return Extended{significand, static_cast<uint16_t>(16383 + exponent)};
}

TEST(PowerOfTenTable, EachEntryIsTheNearestExtendedToItsPower) {
  for (int i = 0; i < 10; ++i) {
    int n = 8 << i;
    char name[24];
    std::snprintf(name, sizeof name, "T%d = 10^%d", i, n);
    SCOPED_TRACE(name);
    Extended expected = NearestExtended(BigPowerOfTen(n));
    EXPECT_TRUE(SameBits(PowerOfTenTable[i], expected))
        << "expected " << Hex(expected) << " got " << Hex(PowerOfTenTable[i]);
  }
}

// ---------------------------------------------------------------------------
// The sequences written out step by step with nothing cached and no integer
// shortcut: the reference that the shortcuts of the conversions must match
// bit for bit.

Extended StepsPowerOfTen(int a) {
  static const uint64_t small[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  Extended p = ExtFromUInt64(small[a % 8]);
  for (int i = 0, bits = a / 8; bits != 0; ++i, bits >>= 1)
    if (bits & 1) p = ExtMul(p, PowerOfTenTable[i]);
  return p;
}

Extended StepsScale(Extended v, int k) {
  if (k > 4096) {
    v = ExtMul(v, PowerOfTenTable[9]);
    k -= 4096;
  } else if (k < -4096) {
    v = ExtDiv(v, PowerOfTenTable[9]);
    k += 4096;
  }
  if (k == 0) return v;
  return k > 0 ? ExtMul(v, StepsPowerOfTen(k)) : ExtDiv(v, StepsPowerOfTen(-k));
}

struct ParseOutcome {
  Extended Value;
  int Position;
};

// The text reading, every digit an extended multiply and add.
ParseOutcome StepsParse(const std::string& t) {
  ClearExtendedFlags();
  const Extended ten = ExtFromInt32(10);
  const ParseOutcome failed{{0, 0}, 0};
  auto fail = [&](size_t at) {
    ParseOutcome f = failed;
    f.Position = static_cast<int>(at) + 1;   // 0-based index to 1-based position
    ClearExtendedFlags();
    return f;
  };
  auto digit = [&](size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  size_t i = t.find_first_not_of(' ');
  if (i == std::string::npos) return fail(t.size());
  bool negative = t[i] == '-';
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t start = i;
  Extended a = ExtFromInt32(0);
  int fraction = 0;
  for (; digit(i); ++i) a = ExtAdd(ExtMul(a, ten), ExtFromInt32(t[i] - '0'));
  if (i < t.size() && t[i] == '.')
    for (++i; digit(i); ++i, ++fraction) a = ExtAdd(ExtMul(a, ten), ExtFromInt32(t[i] - '0'));
  if (i == start) return fail(i);
  int64_t x = 0;
  if (i < t.size() && (t[i] == 'E' || t[i] == 'e')) {
    ++i;
    if (i == t.size()) return fail(i);
    bool minus = t[i] == '-';
    if (t[i] == '+' || t[i] == '-') ++i;
    if (i == t.size()) return fail(i);
    uint64_t value = 0;   // wide, so that the 32-bit limits are explicit here
    if (t[i] == '$') {
      ++i;
      if (i == t.size()) return fail(i);
      const std::string hex = "0123456789ABCDEFabcdef";
      for (size_t h; i < t.size() && (h = hex.find(t[i])) != std::string::npos; ++i) {
        if (value >= (uint64_t{1} << 28)) return fail(i);
        value = value * 16 + (h < 16 ? h : h - 6);
      }
    } else {
      for (; digit(i); ++i) {
        if (value >= 268435456) return fail(i);
        value = value * 10 + static_cast<uint64_t>(t[i] - '0');
        if (value >= (uint64_t{1} << 31)) return fail(i);
      }
    }
    if (minus) value = (uint64_t{1} << 32) - value;
    value &= 0xFFFFFFFFu;
    x = value >= (uint64_t{1} << 31) ? static_cast<int64_t>(value) - (int64_t{1} << 32) : static_cast<int64_t>(value);
    if (x < -4998 || x > 4998) return fail(i);
  }
  Extended v = StepsScale(a, static_cast<int>(x) - fraction);
  if (negative) v = ExtNeg(v);
  if (ExtendedFlags() & (FlagInvalid | FlagOverflow)) return fail(i);
  if (i < t.size()) return fail(i);
  ClearExtendedFlags();
  return ParseOutcome{v, 0};
}

// The text writing, every rounding an extended operation.
std::string StepsFormat(Extended x, int width) {
  int n = width - 8 < 2 ? 2 : width - 8 > 18 ? 18 : width - 8;
  bool negative = ExtIsNegative(x);
  x = ExtAbs(x);
  std::string g(18, '0');
  int d = 0;
  if ((x.SignExponent & 0x7FFF) != 0) {
    int b = (x.SignExponent & 0x7FFF) - 16383;
    d = (b * 19728) >> 16;
    Extended s = ExtRoundToIntegral(StepsScale(x, 17 - d));
    if (ExtLessEqual(ExtFromUInt64(1000000000000000000ULL), s)) {
      s = ExtDiv(s, ExtFromInt32(10));
      ++d;
    }
    s = ExtRoundToIntegral(s);
    // s is integral and below 10^18 for every value the tests give here.
    int e = (s.SignExponent & 0x7FFF) - 16383;
    uint64_t u = e < 0 ? 0 : s.Significand >> (63 - e);
    for (int i = 17; i >= 0; --i, u /= 10) g[static_cast<size_t>(i)] = static_cast<char>('0' + u % 10);
    if (n < 18 && g[static_cast<size_t>(n)] >= '5') {
      int i = n - 1;
      for (; i >= 0 && g[static_cast<size_t>(i)] == '9'; --i) g[static_cast<size_t>(i)] = '0';
      if (i >= 0) {
        ++g[static_cast<size_t>(i)];
      } else {
        g[0] = '1';
        ++d;
      }
    }
  }
  char text[40];
  std::snprintf(text, sizeof text, "%c%c.%.*sE%c%04d", negative ? '-' : ' ', g[0], n - 1, g.c_str() + 1,
                d < 0 ? '-' : '+', d < 0 ? -d : d);
  ClearExtendedFlags();
  return text;
}

// ---------------------------------------------------------------------------
// Calls of the code under test.

ParseOutcome Parse(const std::string& text) {
  uint16_t position = 0xFFFF;
  Extended v = ParseReal(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                         &position);
  return ParseOutcome{v, position};
}

std::string Format(Extended x, int width) {
  char out[MaxRealText + 8];
  std::memset(out, '#', sizeof out);
  int length = FormatReal(x, static_cast<int16_t>(width), out);
  EXPECT_EQ(out[length], '#') << "wrote past the count it returned";
  return std::string(out, static_cast<size_t>(length));
}

class NumberText : public EachBackEnd {};

// ---------------------------------------------------------------------------
// Scaling by powers of ten.

TEST_P(NumberText, PowerOfTenFollowsItsStepsForEveryFactor) {
  for (int a = 0; a <= 4932; ++a) {
    Extended expected = StepsPowerOfTen(a);
    Extended got = PowerOfTen(a);
    ASSERT_TRUE(SameBits(got, expected)) << "a = " << a << " expected " << Hex(expected) << " got " << Hex(got);
  }
  // k = 21: P = 10^5 * T1.
  Extended p21 = ExtMul(ExtFromInt32(100000), PowerOfTenTable[1]);
  EXPECT_TRUE(SameBits(PowerOfTen(21), p21)) << Hex(PowerOfTen(21));
  EXPECT_EQ(ExtendedFlags() & ~FlagInexact, 0);
}

// A few operands across the range, for every k that ParseReal (X - F, from
// -4998 - 248 to 4998) and FormatReal (17 - D, from -4915 to 4949) can pass.
const Extended ScaleOperands[] = {
    Bits(0x8000000000000000ULL, 0x3FFF),  // 1
    Bits(0xCCCCCCCCCCCCCCCDULL, 0x3FFD),  // 0.4
    Bits(0xFFFFFFFFFFFFFFFFULL, 0x403E),  // 2^64 - 1
    Bits(0xFFFFFFFFFF000000ULL, 0xC07D),  // -(largest Real48)
    Bits(0x8000000000000000ULL, 0x3F7F),  // smallest Real48
    Bits(0xFFFFFFFFFFFFFFFFULL, 0x7FFE),  // largest finite extended
    Bits(0x8000000000000000ULL, 0x0001),  // smallest normal extended
    Bits(0x0000000000000001ULL, 0x0000),  // smallest denormal
    Bits(0, 0x8000),                      // -0
};
const int LowestScale = -5246;
const int HighestScale = 4998;

TEST_P(NumberText, ScaleByPowerOfTenFollowsItsStepsForEveryReachableK) {
  for (Extended v : ScaleOperands) {
    for (int k = LowestScale; k <= HighestScale; ++k) {
      ClearExtendedFlags();
      Extended expected = StepsScale(v, k);
      uint8_t expectedFlags = ExtendedFlags() & ~FlagInexact;
      ClearExtendedFlags();
      Extended got = ScaleByPowerOfTen(v, static_cast<int16_t>(k));
      uint8_t gotFlags = ExtendedFlags() & ~FlagInexact;
      ASSERT_TRUE(SameBits(got, expected)) << Hex(v) << " k = " << k << " expected " << Hex(expected) << " got "
                                           << Hex(got);
      ASSERT_EQ(gotFlags, expectedFlags) << Hex(v) << " k = " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Text to number.

struct ParseCase {
  const char* Text;
  int Position;
  Real48 Stored;   // when Position is 0; a failure must give +0
};

const Real48 Zero48 = Bytes48(0, 0, 0, 0, 0, 0);

// Each form of the syntax, and a failure at each place a text can fail.
const ParseCase ParseCases[] = {
    {"0.4", 0, Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C)},
    {"1e5", 0, Bytes48(0x91, 0x00, 0x00, 0x00, 0x50, 0x43)},
    {"1e+05", 0, Bytes48(0x91, 0x00, 0x00, 0x00, 0x50, 0x43)},
    {" 1", 0, Bytes48(0x81, 0, 0, 0, 0, 0)},
    {"00012.5000", 0, Bytes48(0x84, 0, 0, 0, 0, 0x48)},
    {"-.5", 0, Bytes48(0x80, 0, 0, 0, 0, 0x80)},
    {"5.", 0, Bytes48(0x83, 0, 0, 0, 0, 0x20)},
    {".", 0, Zero48},
    {".e5", 0, Zero48},
    {"1E$A", 0, Bytes48(0xA2, 0x00, 0x00, 0xF9, 0x02, 0x15)},
    {"1E-$10", 0, Bytes48(0x4B, 0xC4, 0xBE, 0x94, 0x95, 0x66)},
    {"", 1, Zero48},
    {"   ", 4, Zero48},
    {"-", 2, Zero48},
    {"- 5", 2, Zero48},
    {"--1", 2, Zero48},
    {"$1", 1, Zero48},
    {"e5", 1, Zero48},
    {"12x", 3, Zero48},
    {"1 ", 2, Zero48},
    {"1.2.3", 4, Zero48},
    {"1E", 3, Zero48},
    {"1E+", 4, Zero48},
    {"1Ex", 3, Zero48},
    {"1E+-5", 4, Zero48},
    {"1E5000", 7, Zero48},
    {"1E4998", 7, Zero48},
    {"1E99999999999", 12, Zero48},
    {"1E-4998", 0, Zero48},
    // Signs, blanks and tabs, hexadecimal exponents, and the exponent's
    // 32-bit and -4998..4998 limits from both sides.
    {"+7", 0, Bytes48(0x83, 0, 0, 0, 0, 0x60)},
    {"\t1", 1, Zero48},                  // a tab is not a blank
    {"1\t", 2, Zero48},
    {"1e$a", 0, Bytes48(0xA2, 0x00, 0x00, 0xF9, 0x02, 0x15)},
    {"1E$", 4, Zero48},
    {"1E-", 4, Zero48},
    {"1E$G", 4, Zero48},                 // no hex digit: G stays and fails
    {"1E$FFFFFFFF", 0, Bytes48(0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C)},   // -1 in 32 bits: 0.1
    {"1E$100000000", 12, Zero48},        // the ninth digit pushes a bit out
    {"1E-$80000000", 13, Zero48},        // -2^31 is out of range
    {"1E2147483648", 12, Zero48},        // reaches 2^31 at the last digit
    {"1E2684354560", 12, Zero48},        // already 2^28 before the last digit
    {"1E268435456", 12, Zero48},         // read, then out of range
    {"1E4999", 7, Zero48},
    {"1E-4999", 8, Zero48},
    {"1E0000000000000000001", 0, Bytes48(0x84, 0, 0, 0, 0, 0x20)},
    {"1E-00000000000000000001", 0, Bytes48(0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C)},
    {"000000000000000000000000000010", 0, Bytes48(0x84, 0, 0, 0, 0, 0x20)},   // zeros keep A exact
    {"12345678901234567890123456789e-28", 0, Bytes48(0x81, 0x63, 0x14, 0x52, 0x06, 0x1E)},   // past 2^64: rounded steps
    {"0E4998", 0, Zero48},               // 0 * 10^4998 does not overflow
    {"1.18E4932", 0, Zero48},            // within the extended range (not storable: no row value)
    {"1.19E4932", 10, Zero48},           // beyond it
    {"-0", 0, Zero48},
};

TEST_P(NumberText, ParseRealKnownTextsAndFailurePositions) {
  for (const ParseCase& c : ParseCases) {
    SCOPED_TRACE(Quoted(c.Text));
    ParseOutcome got = Parse(c.Text);
    EXPECT_EQ(got.Position, c.Position);
    EXPECT_EQ(ExtendedFlags(), 0) << "flags left set";
    if (got.Position != 0) {
      EXPECT_TRUE(SameBits(got.Value, Bits(0, 0))) << "a failure gives +0, got " << Hex(got.Value);
    } else if (!TooLargeToStore(got.Value)) {
      Real48 stored = ExtendedToReal48(got.Value, CallSite::ReadLineRecord);
      EXPECT_TRUE(SameBytes(stored, c.Stored)) << "value " << Hex(got.Value) << " expected " << Hex(c.Stored)
                                               << " got " << Hex(stored);
    } else {
      EXPECT_STREQ(c.Text, "1.18E4932");
    }
  }
}

TEST_P(NumberText, ParseRealMantissaPast64Bits) {
  struct {
    const char* Text;
    Extended Value;
  } const cases[] = {
      {"18446744073709551615", Bits(0xFFFFFFFFFFFFFFFFULL, 0x403E)},   // 2^64 - 1, still exact
      {"18446744073709551616", Bits(0x8000000000000000ULL, 0x403F)},   // 2^64
      {"18446744073709551617", Bits(0x8000000000000000ULL, 0x403F)},   // tie, to even
      {"18446744073709551619", Bits(0x8000000000000002ULL, 0x403F)},   // tie, to even (up)
      {"18446744073709551615.0", Bits(0xFFFFFFFFFFFFFFFFULL, 0x403F)}, // rounded at the last step, then / 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    ParseOutcome got = Parse(c.Text);
    ParseOutcome steps = StepsParse(c.Text);
    EXPECT_EQ(got.Position, 0);
    EXPECT_TRUE(SameBits(got.Value, steps.Value)) << "steps " << Hex(steps.Value) << " got " << Hex(got.Value);
    if (std::strchr(c.Text, '.') == nullptr) {
      EXPECT_TRUE(SameBits(got.Value, c.Value)) << "expected " << Hex(c.Value) << " got " << Hex(got.Value);
    }
  }
}

TEST_P(NumberText, ParseRealClearsTheFlagsBeforeAndAfter) {
  ExtDiv(ExtFromInt32(1), ExtFromInt32(0));   // division by zero
  ExtDiv(ExtFromInt32(0), ExtFromInt32(0));   // invalid
  ASSERT_NE(ExtendedFlags() & (FlagInvalid | FlagDivideByZero), 0);
  ParseOutcome got = Parse("1");
  EXPECT_EQ(got.Position, 0) << "a flag from before the call is not the reading's";
  EXPECT_EQ(ExtendedFlags(), 0);
  got = Parse("1E4998");
  EXPECT_EQ(got.Position, 7);
  EXPECT_EQ(ExtendedFlags(), 0);
}

class NumberTextDeathTest : public EachBackEnd {};

TEST_P(NumberTextDeathTest, StoringTextBeyondTheReal48RangeEndsWith205) {
  // 2^127 - 2^86 = 1.7014118346039186048e38, the midpoint above the largest value.
  for (const char* text : {"1E39", "-1E39", "1.7014118346046923e38", "1.701411834603919E38", "1E4000"}) {
    SCOPED_TRACE(text);
    ParseOutcome got = Parse(text);
    ASSERT_EQ(got.Position, 0);
    EXPECT_EXIT(ExtendedToReal48(got.Value, CallSite::ReadLineRecord), ::testing::ExitedWithCode(205), "");
  }
  // Just below the limit stores as the largest value.
  ParseOutcome got = Parse("-1.701411834603918E38");
  ASSERT_EQ(got.Position, 0);
  EXPECT_TRUE(SameBytes(ExtendedToReal48(got.Value, CallSite::ReadLineRecord), Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)));
}

// ---------------------------------------------------------------------------
// Number to text.

struct FormatCase {
  const char* Input;
  Real48 Stored;
  const char* Text;
};

const FormatCase FormatCases[] = {
    {"0", Zero48, " 0.00000000000000E+0000"},
    {"1", Bytes48(0x81, 0, 0, 0, 0, 0x00), " 1.00000000000000E+0000"},
    {"-1", Bytes48(0x81, 0, 0, 0, 0, 0x80), "-1.00000000000000E+0000"},
    {"0.4", Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C), " 4.00000000000091E-0001"},
    {"-0.4", Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC), "-4.00000000000091E-0001"},
    {"0.1", Bytes48(0x7D, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C), " 1.00000000000023E-0001"},
    {"123.456", Bytes48(0x87, 0xFE, 0xD4, 0x78, 0xE9, 0x76), " 1.23456000000006E+0002"},
    {"1e-5", Bytes48(0x70, 0x1B, 0x47, 0xAC, 0xC5, 0x27), " 9.99999999999612E-0006"},
    {"60000", Bytes48(0x90, 0, 0, 0, 0x60, 0x6A), " 6.00000000000000E+0004"},
    {"1e10", Bytes48(0xA2, 0x00, 0x00, 0xF9, 0x02, 0x15), " 1.00000000000000E+0010"},
    {"-1e-10", Bytes48(0x5F, 0xBE, 0xCE, 0xFE, 0xE6, 0xDB), "-1.00000000000008E-0010"},
    {"1.70141183460314E38", Bytes48(0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F), " 1.70141183460314E+0038"},
    {"2.93873587705572E-39", Bytes48(0x01, 0, 0, 0, 0, 0), " 2.93873587705572E-0039"},
    // The two roundings: the 18 digits end in ...859500, so the 15 end in
    // 860, where rounding the exact value once would end in 859.
    {nullptr, Bytes48(0x74, 0x50, 0x19, 0x70, 0xC8, 0xA2), "-1.55241928570860E-0004"},
    // 1 + 2^-15 = 1.000030517578125: the 16th digit 5 rounds up.
    {nullptr, Bytes48(0x81, 0, 0, 0, 0x01, 0), " 1.00003051757813E+0000"},
    {"10", Bytes48(0x84, 0, 0, 0, 0, 0x20), " 1.00000000000000E+0001"},   // estimate one low: S / 10
};

TEST_P(NumberText, FormatRealKnownValues) {
  for (const FormatCase& c : FormatCases) {
    SCOPED_TRACE(std::string(c.Input != nullptr ? c.Input : "") + " " + Hex(c.Stored));
    if (c.Input != nullptr) {
      ParseOutcome parsed = Parse(c.Input);
      ASSERT_EQ(parsed.Position, 0);
      Real48 stored = ExtendedToReal48(parsed.Value, CallSite::ReadLineRecord);
      EXPECT_TRUE(SameBytes(stored, c.Stored)) << "expected " << Hex(c.Stored) << " got " << Hex(stored);
    }
    std::string got = Format(Real48ToExtended(c.Stored), 23);
    EXPECT_EQ(got, c.Text) << "expected " << Quoted(c.Text) << " got " << Quoted(got);
    EXPECT_EQ(ExtendedFlags(), 0) << "flags left set";
  }
}

TEST_P(NumberText, FormatRealWidthsAndCarries) {
  const Extended one = Bits(0x8000000000000000ULL, 0x3FFF);
  const Extended stored04 = Real48ToExtended(Bytes48(0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C));
  const Extended nearly10 = Bits(0x9FFFFFFFFFFFFF8DULL, 0x4002);   // 9.9999999999999999
  const Extended almost2 = Bits(0xFF0A3D70A3D70A3DULL, 0x3FFF);  // 1.9925
  struct {
    Extended Value;
    int Width;
    const char* Text;
  } const cases[] = {
      {one, 0, " 1.0E+0000"},      // n is at least 2
      {one, -30, " 1.0E+0000"},
      {one, 10, " 1.0E+0000"},
      {stored04, 26, " 4.00000000000090949E-0001"},   // n = 18: no second rounding
      {stored04, 40, " 4.00000000000090949E-0001"},
      {stored04, 25, " 4.0000000000009095E-0001"},
      {nearly10, 23, " 1.00000000000000E+0001"},      // 9.99...9 carries out of g1
      {ExtNeg(nearly10), 10, "-1.0E+0001"},
      {almost2, 11, " 1.99E+0000"},                 // 1.9925 to 3 digits; to 2 it carries
      {almost2, 10, " 2.0E+0000"},
      {Bits(0, 0x8000), 23, "-0.00000000000000E+0000"},  // the sign of x is kept
      {Bits(1, 0x0000), 23, " 0.00000000000000E+0000"},  // a denormal has biased exponent 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Hex(c.Value) + " width " + std::to_string(c.Width));
    std::string got = Format(c.Value, c.Width);
    EXPECT_EQ(got, c.Text) << "expected " << Quoted(c.Text) << " got " << Quoted(got);
    EXPECT_EQ(got, StepsFormat(c.Value, c.Width));
  }
}

TEST_P(NumberText, FormatRealLeavesTheFlagsClear) {
  ExtDiv(ExtFromInt32(0), ExtFromInt32(0));
  ASSERT_NE(ExtendedFlags(), 0);
  EXPECT_EQ(Format(ExtFromInt32(3), 23), " 3.00000000000000E+0000");
  EXPECT_EQ(ExtendedFlags(), 0);
}

TEST(FormatIntegerTest, SignAndDigits) {
  struct {
    int32_t Value;
    const char* Text;
  } const cases[] = {
      {0, "0"}, {7, "7"}, {-3, "-3"}, {-32768, "-32768"}, {32767, "32767"},
      {1000000000, "1000000000"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : cases) {
    char out[16];
    std::memset(out, '#', sizeof out);
    int length = FormatInteger(c.Value, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.Text);
    EXPECT_EQ(out[length], '#');
  }
}

// ---------------------------------------------------------------------------
// Differential: the two back ends, and the shortcuts against the plain steps.

struct TextResult {
  ParseOutcome Fast;
  ParseOutcome Steps;
};

TextResult ParseBoth(const std::string& text) {
  return TextResult{Parse(text), StepsParse(text)};
}

// Raises the invalid flag, as a fault before a conversion leaves it.
void SetExtendedFlagsForTest() { ExtDiv(ExtFromInt32(0), ExtFromInt32(0)); }

// ReadPlainReal48 where it takes the text: what ExtendedToReal48 stores of
// the steps' value, which must then be a number that neither stops nor
// stores as zero; it leaves the flags clear. Run with the chosen back end.
void CheckPlainReal48(const std::string& text, const ParseOutcome& steps) {
  SetExtendedFlagsForTest();
  Real48 stored = Bytes48(0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
  bool taken = ReadPlainReal48(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()),
                               &stored);
  EXPECT_EQ(ExtendedFlags(), 0) << Quoted(text);
  if (!taken) {
    EXPECT_TRUE(SameBytes(stored, Bytes48(0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE))) << Quoted(text);
    return;
  }
  ASSERT_EQ(steps.Position, 0) << Quoted(text) << " taken by ReadPlainReal48";
  ASSERT_FALSE(TooLargeToStore(steps.Value)) << Quoted(text);
  Real48 expected = ExtendedToReal48(steps.Value, CallSite::ReadLineRecord);
  EXPECT_TRUE(SameBytes(stored, expected)) << Quoted(text) << ": " << Hex(stored) << ", steps " << Hex(expected);
}

// ReadPlainField on text as the front of a line, alone and with a blank
// and more after it: the field is text up to its first blank, and where
// ReadPlainField takes it, it gives what ExtendedToReal48 stores of the
// steps' value of the field, and the field's length.
void CheckPlainField(const std::string& text) {
  for (const std::string& line : {text, text + " 7"}) {
    std::string field = line.substr(0, line.find(' '));
    SetExtendedFlagsForTest();
    Real48 stored = Bytes48(0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE);
    int scanned = -1;
    bool taken = ReadPlainField(reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size()),
                                &stored, &scanned);
    EXPECT_EQ(ExtendedFlags(), 0) << Quoted(line);
    if (!taken) continue;
    ParseOutcome steps = StepsParse(field);
    ASSERT_EQ(steps.Position, 0) << Quoted(line) << " taken by ReadPlainField";
    ASSERT_FALSE(TooLargeToStore(steps.Value)) << Quoted(line);
    Real48 expected = ExtendedToReal48(steps.Value, CallSite::ReadLineRecord);
    EXPECT_EQ(scanned, static_cast<int>(field.size())) << Quoted(line);
    EXPECT_TRUE(SameBytes(stored, expected)) << Quoted(line) << ": " << Hex(stored) << ", steps " << Hex(expected);
  }
}

// Parses text with each back end and the steps, and checks that all four
// agree; returns the value read.
ParseOutcome CheckTextEverywhere(const std::string& text) {
  SelectBackEnd(BackEnd::Software);
  TextResult soft = ParseBoth(text);
  CheckPlainReal48(text, soft.Steps);
  CheckPlainField(text);
  TextResult hard = soft;
  if (SelectBackEnd(BackEnd::Hardware)) {
    hard = ParseBoth(text);
    CheckPlainReal48(text, hard.Steps);
    CheckPlainField(text);
  }
  SelectBackEnd(BackEnd::Software);
  EXPECT_TRUE(soft.Fast.Position == soft.Steps.Position && SameBits(soft.Fast.Value, soft.Steps.Value))
      << Quoted(text) << " software: " << soft.Fast.Position << " " << Hex(soft.Fast.Value) << ", steps "
      << soft.Steps.Position << " " << Hex(soft.Steps.Value);
  EXPECT_TRUE(hard.Fast.Position == soft.Fast.Position && SameBits(hard.Fast.Value, soft.Fast.Value))
      << Quoted(text) << " hardware: " << hard.Fast.Position << " " << Hex(hard.Fast.Value) << ", software "
      << soft.Fast.Position << " " << Hex(soft.Fast.Value);
  EXPECT_TRUE(hard.Steps.Position == hard.Fast.Position && SameBits(hard.Steps.Value, hard.Fast.Value))
      << Quoted(text) << " hardware steps differ";
  return soft.Fast;
}

// Formats x with each back end and the steps; all must give one text.
std::string CheckFormatEverywhere(Extended x, int width) {
  SelectBackEnd(BackEnd::Software);
  std::string soft = Format(x, width);
  std::string softSteps = StepsFormat(x, width);
  std::string hard = soft, hardSteps = soft;
  if (SelectBackEnd(BackEnd::Hardware)) {
    hard = Format(x, width);
    hardSteps = StepsFormat(x, width);
  }
  SelectBackEnd(BackEnd::Software);
  EXPECT_TRUE(soft == softSteps && soft == hard && soft == hardSteps)
      << Hex(x) << " width " << width << ": software " << Quoted(soft) << " steps " << Quoted(softSteps)
      << " hardware " << Quoted(hard) << " steps " << Quoted(hardSteps);
  return soft;
}

// FormatReal48 of r against FormatReal and the steps of its widened value,
// in both back ends, with the flags left clear; FormatReal48WordAndBlank
// the same text and a blank, with the flags as they were and the bits above
// the six bytes set; returns the text.
std::string CheckReal48FormatEverywhere(Real48 r) {
  std::string expected = CheckFormatEverywhere(Real48ToExtended(r), 23);
  for (BackEnd b : {BackEnd::Hardware, BackEnd::Software}) {
    if (!SelectBackEnd(b)) continue;
    SetExtendedFlagsForTest();
    char out[32];
    std::memset(out, '#', sizeof out);
    int length = FormatReal48(r, out);
    EXPECT_EQ(ExtendedFlags(), 0);
    EXPECT_EQ(out[23], '#') << "wrote past its 23 characters";
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), expected) << Hex(r) << " " << BackEndName(b);
    SetExtendedFlagsForTest();
    uint8_t raised = ExtendedFlags();
    std::memset(out, '#', sizeof out);
    uint64_t word = 0xFFFFULL << 48;
    for (int i = 0; i < 6; ++i) word |= uint64_t{r.Bytes[i]} << (8 * i);
    FormatReal48WordAndBlank(word, out);
    EXPECT_EQ(ExtendedFlags(), raised) << "the flags changed";
    EXPECT_EQ(std::string(out, 25), expected + " #") << Hex(r) << " " << BackEndName(b);
  }
  SelectBackEnd(BackEnd::Software);
  return expected;
}

// Stores the text of r back: the round trip must give r.
void CheckRoundTrip(Real48 r) {
  std::string text = Format(Real48ToExtended(r), 23);
  ParseOutcome back = Parse(text);
  ASSERT_EQ(back.Position, 0) << Quoted(text);
  Real48 stored = ExtendedToReal48(back.Value, CallSite::ReadLineRecord);
  ASSERT_TRUE(SameBytes(stored, r)) << Hex(r) << " -> " << Quoted(text) << " -> " << Hex(stored);
}

TEST(NumberTextDifferential, VectorCorpus) {
  std::ifstream corpus(std::string(KVR_VECTORS_DIR) + "/number-texts.txt");
  ASSERT_TRUE(corpus) << "no number-texts.txt in " << KVR_VECTORS_DIR;
  std::string line;
  int count = 0;
  while (std::getline(corpus, line)) {
    ++count;
    ParseOutcome read = CheckTextEverywhere(line);
    if (read.Position != 0) continue;
    for (int width : {23, 26, 10}) CheckFormatEverywhere(read.Value, width);
    if (!TooLargeToStore(read.Value)) {
      Real48 r = ExtendedToReal48(read.Value, CallSite::ReadLineRecord);
      CheckReal48FormatEverywhere(r);
      CheckRoundTrip(r);
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(count, KVR_VECTORS_SUBSET ? 4574 : 45747) << "the corpus is cut short";
}

// Texts made of the characters the syntax cares about, in shapes that
// mostly read as numbers, with long mantissas and exponents at the limits.
std::string RandomText(SampleRandom& random) {
  static const char* const pieces[] = {" ", "+", "-", ".", "e", "E", "$", "x", "0", "9", "5", "1", "F", "a", "\t"};
  std::string t;
  switch (random.Below(4)) {
    case 0: {   // any mix of the syntax's characters
      int n = random.Below(12);
      for (int i = 0; i < n; ++i) t += pieces[random.Below(15)];
      break;
    }
    default: {  // sign, mantissa, exponent
      if (random.Below(4) == 0) t += std::string(static_cast<size_t>(random.Below(3)), ' ');
      if (random.Below(3) == 0) t += random.Below(2) ? "-" : "+";
      int integerDigits = random.Below(8) == 0 ? random.Below(60) : random.Below(21);
      for (int i = 0; i < integerDigits; ++i) t += static_cast<char>('0' + random.Below(10));
      if (random.Below(2)) {
        t += '.';
        int fractionDigits = random.Below(8) == 0 ? random.Below(200) : random.Below(21);
        for (int i = 0; i < fractionDigits; ++i) t += static_cast<char>('0' + random.Below(10));
      }
      if (random.Below(2)) {
        t += random.Below(2) ? 'E' : 'e';
        int sign = random.Below(3);
        if (sign == 1) t += '+';
        if (sign == 2) t += '-';
        if (random.Below(6) == 0) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "$%X", static_cast<unsigned>(random.Next() >> random.Below(64)));
          t += hex;
        } else {
          int range = random.Below(3) == 0 ? 5000 : 60;
          t += std::to_string(random.Below(range));
        }
      }
      if (random.Below(20) == 0) t += pieces[random.Below(15)];
      break;
    }
  }
  if (t.size() > 255) t.resize(255);
  return t;
}

TEST(NumberTextDifferential, RandomTexts) {
  SampleRandom random{3};
  int count = 60000 * SampleFactor();
  for (int i = 0; i < count && !HasFailure(); ++i) {
    std::string text = RandomText(random);
    ParseOutcome read = CheckTextEverywhere(text);
    if (read.Position == 0) CheckFormatEverywhere(read.Value, 23);
  }
}

// The plain form that ParseReal reads in one pass (sign, digits, one point,
// up to 16 characters, in one word or two) in every shape, and the near
// misses around it: a second point or sign, a blank, an exponent letter, a
// text one character too long.
TEST(NumberTextDifferential, PlainFormsInEveryShape) {
  SampleRandom random{11};
  const char* const signs[] = {"", "-", "+"};
  const char* const extras[] = {".", "-", "+", " ", "e", "E", "0", "x"};
  for (int length = 1; length <= 17 && !HasFailure(); ++length) {
    for (const char* sign : signs) {
      int digitSpace = length - static_cast<int>(std::strlen(sign));
      if (digitSpace < 0) continue;
      for (int point = -1; point < digitSpace && !HasFailure(); ++point) {
        for (int sample = 0; sample < 6; ++sample) {
          std::string t = sign;
          for (int i = 0; i < digitSpace; ++i) {
            if (i == point) {
              t += '.';
            } else {
              // All zeros, all nines, then random digits.
              t += static_cast<char>(sample == 0 ? '0' : sample == 1 ? '9' : '0' + random.Below(10));
            }
          }
          ParseOutcome read = CheckTextEverywhere(t);
          if (read.Position == 0) CheckFormatEverywhere(read.Value, 23);
          std::string near = t;
          near.insert(static_cast<size_t>(random.Below(static_cast<int>(t.size()) + 1)), extras[random.Below(8)]);
          CheckTextEverywhere(near);
        }
      }
    }
  }
}

// FormatReal's own text read back, as when the output is filtered again:
// one pass over its fixed positions, against the steps in both back ends,
// for values across the whole range and every exponent, and with one
// character changed.
TEST(NumberTextDifferential, WrittenFormReadBack) {
  SampleRandom random{23};
  const char replacements[] = {' ', '-', '+', '.', 'e', 'E', '0', '9', 'x'};
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    uint64_t bits = random.Next();
    Real48 r;
    for (int b = 0; b < 6; ++b) r.Bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
    if (i % 8 == 0) r.Bytes[0] = 0;   // zero
    SelectBackEnd(BackEnd::Software);
    std::string text = Format(Real48ToExtended(r), 23);
    CheckTextEverywhere(text);
    text[static_cast<size_t>(random.Below(23))] = replacements[random.Below(9)];
    CheckTextEverywhere(text);
  }
}

// Random Real48 values across the whole range: both back ends and the steps
// write one text, and storing that text gives the value back.
TEST(NumberTextDifferential, RandomReal48ValuesAndTheRoundTrip) {
  SampleRandom random{48};
  int count = 100000 * SampleFactor();
  for (int i = 0; i < count && !HasFailure(); ++i) {
    uint64_t bits = random.Next();
    Real48 r;
    for (int b = 0; b < 6; ++b) r.Bytes[b] = static_cast<uint8_t>(bits >> (8 * b));
    if (r.Bytes[0] == 0) r.Bytes[0] = static_cast<uint8_t>(1 + random.Below(255));
    if (i % 16 == 0) r.Bytes[1] = r.Bytes[2] = r.Bytes[3] = 0;   // short fractions: ties in the digits
    if (i % 64 == 0) r.Bytes[0] = 0;                               // zero, whatever the other bytes
    CheckReal48FormatEverywhere(r);
    if (r.Bytes[0] == 0) continue;
    for (BackEnd b : {BackEnd::Hardware, BackEnd::Software}) {
      if (!SelectBackEnd(b)) continue;
      CheckRoundTrip(r);
    }
  }
  // The extremes of every binade.
  for (int e = 1; e <= 255 && !HasFailure(); ++e) {
    for (Real48 r : {Bytes48(static_cast<uint8_t>(e), 0, 0, 0, 0, 0), Bytes48(static_cast<uint8_t>(e), 0xFF, 0xFF, 0xFF, 0xFF, 0xFF)}) {
      CheckReal48FormatEverywhere(r);
      for (BackEnd b : {BackEnd::Hardware, BackEnd::Software}) {
        if (!SelectBackEnd(b)) continue;
        std::string text = Format(Real48ToExtended(r), 23);
        EXPECT_NE(text[1], '0') << Hex(r) << " " << text;
        CheckRoundTrip(r);
      }
    }
  }
}

// Every value of a four-digit lane, in both lanes: the lanes are computed
// side by side, each from its own value alone.
TEST(DigitCharacters, EveryLaneValue) {
  for (uint32_t c = 0; c < 10000; ++c) {
    for (uint32_t x : {c * 10000 + (9999 - c), (9999 - c) * 10000 + c}) {
      uint64_t word = EightDigitCharacters(x);
      char text[9];
      std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(x));
      ASSERT_EQ(std::memcmp(&word, text, 8), 0) << x;
    }
  }
}

// Sixteen digits as high and low (eight each) whose four-digit group at
// place is c, the other groups varied with c; the first group is kept
// below firstGroupLimit.
struct SixteenDigits {
  uint32_t High, Low;
};
static SixteenDigits DigitsWithGroup(uint32_t c, int place, uint32_t firstGroupLimit) {
  uint32_t other = (c * 7919 + 1234) % 10000;
  uint32_t groups[4] = {other % firstGroupLimit, 9999 - other, (other + 5000) % 10000, other / 3};
  groups[place] = c;
  return {groups[0] * 10000 + groups[1], groups[2] * 10000 + groups[3]};
}

// Every value of a four-digit group, in each of the four groups of
// sixteen digits.
TEST(DigitCharacters, EveryGroupValue) {
  for (uint32_t c = 0; c < 10000; ++c) {
    for (int place = 0; place < 4; ++place) {
      auto [high, low] = DigitsWithGroup(c, place, 10000);
      char out[17];
      char expected[17];
      WriteSixteenDigits(high, low, out);
      std::snprintf(expected, sizeof expected, "%08u%08u", static_cast<unsigned>(high), static_cast<unsigned>(low));
      ASSERT_EQ(std::string(out, 16), std::string(expected, 16)) << high << " " << low;
    }
  }
}

// The same with the first group below 1000, as g1, a point and the rest.
TEST(DigitCharacters, EveryGroupValueWithAPoint) {
  for (uint32_t c = 0; c < 10000; ++c) {
    for (int place = 0; place < 4; ++place) {
      if (place == 0 && c >= 1000) continue;
      auto [high, low] = DigitsWithGroup(c, place, 1000);
      char out[16];
      char expected[17];
      WriteFirstDigitPointAndFourteen(high, low, out);
      std::snprintf(expected, sizeof expected, "%01u.%06u%08u", static_cast<unsigned>(high / 1000000),
                    static_cast<unsigned>(high % 1000000), static_cast<unsigned>(low));
      ASSERT_EQ(std::string(out, 16), std::string(expected, 16)) << high << " " << low;
    }
  }
}

// Real48 values of every exponent byte, where the shown digits round: for
// each, a run of consecutive significands from a random place, of which
// every one whose 18 digits (FormatReal at width 26, which the other tests
// hold against the steps) end in 499 or 500 is checked, as are a few
// others: those lie nearest the thresholds of W9's rounding (of W7's too,
// from 10^18 up, where the 18 digits are S / 10), on both sides, where
// FormatReal48 must either be exact or leave the value to the steps. Then
// the values next to every power of ten, where S reaches 10^18 (W7) or the
// shown digits carry.
TEST(NumberTextDifferential, Real48OfEveryExponentWhereTheDigitsRound) {
  SampleRandom random{4815};
  const uint64_t fractionMask = (uint64_t{1} << 39) - 1;
  auto real48 = [](uint64_t exponentAndFraction, bool negative) {
    uint64_t f = exponentAndFraction & ((uint64_t{1} << 39) - 1);
    return Bytes48(static_cast<uint8_t>(exponentAndFraction >> 39), static_cast<uint8_t>(f), static_cast<uint8_t>(f >> 8),
                   static_cast<uint8_t>(f >> 16), static_cast<uint8_t>(f >> 24),
                   static_cast<uint8_t>((f >> 32) | (negative ? 0x80 : 0)));
  };
  int near = 0;
  int run = 4000 * SampleFactor();
  for (uint64_t e = 1; e <= 255 && !HasFailure(); ++e) {
    uint64_t start = random.Next() & fractionMask;
    for (int i = 0; i < run && !HasFailure(); ++i) {
      Real48 r = real48(e << 39 | ((start + static_cast<uint64_t>(i)) & fractionMask), (i & 1) != 0);
      SelectBackEnd(BackEnd::Software);
      std::string last = Format(Real48ToExtended(r), 26).substr(17, 3);
      bool nearest = last == "499" || last == "500";
      near += nearest;
      if (nearest || i % 400 == 0) CheckReal48FormatEverywhere(r);
    }
  }
  EXPECT_GT(near, 255 * run / 1000);
  SelectBackEnd(BackEnd::Software);
  for (int j = -39; j <= 39 && !HasFailure(); ++j) {
    Extended p = StepsScale(Bits(0x8000000000000000ULL, 0x3FFF), j);
    if (TooLargeToStore(p)) continue;
    Real48 r = ExtendedToReal48(p, CallSite::ReadLineRecord);
    if (r.Bytes[0] == 0) continue;
    uint64_t word = 0;
    for (int i = 4; i >= 1; --i) word = word << 8 | r.Bytes[i];
    word |= static_cast<uint64_t>(r.Bytes[5] & 0x7F) << 32 | static_cast<uint64_t>(r.Bytes[0]) << 39;
    for (int step = -3; step <= 3; ++step) {
      uint64_t neighbour = word + static_cast<uint64_t>(step);
      if (neighbour >> 39 == 0 || neighbour >> 39 > 255) continue;
      CheckReal48FormatEverywhere(real48(neighbour, false));
    }
  }
}

// For every exponent byte whose values reach the next decade, the values
// either side of the first one whose text has the higher exponent: there W9
// carries or W7 divides, and FormatReal48 moves from its first case to its
// second. The first such value is found by bisection on the steps' text.
TEST(NumberTextDifferential, Real48OfEveryExponentAroundTheNextDecade) {
  auto real48 = [](uint64_t e, uint64_t fraction) {
    return Bytes48(static_cast<uint8_t>(e), static_cast<uint8_t>(fraction), static_cast<uint8_t>(fraction >> 8),
                   static_cast<uint8_t>(fraction >> 16), static_cast<uint8_t>(fraction >> 24),
                   static_cast<uint8_t>(fraction >> 32));
  };
  auto exponentOf = [](Real48 r) {
    SelectBackEnd(BackEnd::Software);
    return StepsFormat(Real48ToExtended(r), 23).substr(17);
  };
  const uint64_t most = (uint64_t{1} << 39) - 1;
  int moves = 0;
  for (uint64_t e = 1; e <= 255 && !HasFailure(); ++e) {
    std::string low = exponentOf(real48(e, 0));
    if (exponentOf(real48(e, most)) == low) continue;
    ++moves;
    uint64_t below = 0, above = most;   // the text of below has low's exponent, that of above not
    while (above - below > 1) {
      uint64_t middle = below + (above - below) / 2;
      (exponentOf(real48(e, middle)) == low ? below : above) = middle;
    }
    for (uint64_t f = (above < 4 ? 0 : above - 4); f <= above + 3 && f <= most; ++f) {
      CheckReal48FormatEverywhere(real48(e, f));
    }
  }
  EXPECT_GT(moves, 60);
}

// Finite extended values of every exponent, for FormatReal at its widths.
TEST(NumberTextDifferential, RandomExtendedValuesFormatted) {
  SampleRandom random{80};
  int count = 60000 * SampleFactor();
  for (int i = 0; i < count && !HasFailure(); ++i) {
    uint16_t exponent = static_cast<uint16_t>(random.Below(0x7FFF));
    uint64_t significand = random.Next() | (exponent != 0 ? uint64_t{1} << 63 : 0);
    if (random.Below(2)) exponent |= 0x8000;
    CheckFormatEverywhere(Bits(significand, exponent), 2 + random.Below(30));
  }
}

// Just below, at and above each power of ten the extended range holds: the
// 18 digits are all 9s or carry into a new decade here, and the estimate of
// D is one off for some of them.
TEST(NumberTextDifferential, ValuesAroundEveryPowerOfTen) {
  SelectBackEnd(BackEnd::Software);
  for (int j = -4950; j <= 4932 && !HasFailure(); ++j) {
    Extended p = StepsScale(Bits(0x8000000000000000ULL, 0x3FFF), j);
    if ((p.SignExponent & 0x7FFF) == 0 || (p.SignExponent & 0x7FFF) == 0x7FFF) continue;
    for (int64_t step : {-2, -1, 0, 1}) {
      Extended x = Bits(p.Significand + static_cast<uint64_t>(step), p.SignExponent);
      if ((x.Significand >> 63) == 0) continue;
      CheckFormatEverywhere(x, 23);
      CheckFormatEverywhere(x, 26);
    }
  }
}

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(NumberText);
KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(NumberTextDeathTest);

}  // namespace
