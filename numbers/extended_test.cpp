// The two back ends against each other, bit for bit and flag for flag, on
// seeded operands chosen where arithmetic goes wrong; the fault check and
// the back-end choice at start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"
#include "runtime/error_stop.h"
#include "runtime/platform/signals.h"
#include "tests/support/splitmix64.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
// POSIX's setenv and unsetenv: the C library's copy for getenv, where an
// empty value removes the entry, and the system's block, which the program
// reads and which holds an empty value too.
int setenv(const char* name, const char* value, int) {
  _putenv_s(name, value);
  return SetEnvironmentVariableA(name, value) ? 0 : -1;
}
int unsetenv(const char* name) {
  _putenv_s(name, "");
  return SetEnvironmentVariableA(name, nullptr) ? 0 : -1;
}
#endif

std::string Hex(Extended x) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X%016llX", x.SignExponent, static_cast<unsigned long long>(x.Significand));
  return text;
}

Extended Make(uint16_t signExponent, uint64_t significand) { return Extended{significand, signExponent}; }

// A fixed seed gives the same operands on every machine.
using Generator = kvrtest::SplitMix64;

uint64_t Next(Generator& g) { return g.Next(); }

int Below(Generator& g, int n) { return g.Below(n); }

// Significand bit patterns that make carries, exact results and ties likely,
// not only the uniform ones.
uint64_t RandomBits(Generator& g) {
  switch (Below(g, 8)) {
    case 0:
    case 1:
      return Next(g);
    case 2:  // a few set bits
      return (uint64_t{1} << Below(g, 64)) | (uint64_t{1} << Below(g, 64)) | (uint64_t{1} << Below(g, 64));
    case 3:  // a run of ones at the top
      return ~uint64_t{0} << Below(g, 64);
    case 4:  // a run of ones at the bottom
      return ~uint64_t{0} >> Below(g, 64);
    case 5:  // random top, zero tail: short significands round exactly or tie
      return Next(g) << Below(g, 64);
    case 6:
      return ~uint64_t{0};
    default:
      return 0;
  }
}

uint16_t RandomSign(Generator& g) { return (Next(g) & 1) != 0 ? 0x8000 : 0; }

Extended Normal(Generator& g, int32_t exp) {
  if (exp < 1) exp = 1;
  if (exp > 0x7FFE) exp = 0x7FFE;
  return Make(static_cast<uint16_t>(RandomSign(g) | exp), RandomBits(g) | 0x8000000000000000u);
}

// A NaN from a small set of payloads, so that equal payloads meet often.
Extended RandomNaN(Generator& g, bool quiet) {
  uint64_t payload = Below(g, 2) ? (uint64_t{1} << Below(g, 3)) : RandomBits(g);
  payload &= 0x3FFFFFFFFFFFFFFFu;
  if (!quiet && payload == 0) payload = 1;
  return Make(static_cast<uint16_t>(RandomSign(g) | 0x7FFF),
              0x8000000000000000u | (quiet ? 0x4000000000000000u : 0) | payload);
}

// One canonical operand; nearExp, when not 0, centres normal exponents.
Extended RandomOperand(Generator& g, int32_t nearExp) {
  int roll = Below(g, 100);
  if (roll < 40) {
    int32_t exp = nearExp != 0 ? nearExp + Below(g, 141) - 70 : 1 + Below(g, 0x7FFE);
    return Normal(g, exp);
  }
  if (roll < 48) return Normal(g, 0x7FFE - Below(g, 8));      // near overflow
  if (roll < 56) return Normal(g, 1 + Below(g, 70));          // near the subnormal range
  if (roll < 64) return Normal(g, 0x3FFF + Below(g, 80) - 16); // around 1 and the int32 range
  if (roll < 74) {
    uint64_t sig = RandomBits(g) >> (1 + Below(g, 63));
    return Make(RandomSign(g), sig);                           // subnormal (or zero)
  }
  if (roll < 78) return Make(RandomSign(g), 0);
  if (roll < 82) return Make(static_cast<uint16_t>(RandomSign(g) | 0x7FFF), 0x8000000000000000u);
  if (roll < 88) return RandomNaN(g, true);
  if (roll < 93) return RandomNaN(g, false);
  // Integers and halves around the int32 limits and near zero: the cases
  // where conversions tie, carry or leave the range.
  int32_t exp = Below(g, 2) ? 0x3FFF + 29 + Below(g, 4) : 0x3FFF + Below(g, 6);
  int fractionBits = 0x3FFF + 63 - exp;
  uint64_t sig = (Next(g) | 0x8000000000000000u) >> fractionBits << fractionBits;
  if (Below(g, 2)) sig |= uint64_t{1} << (fractionBits - 1);
  if (Below(g, 4) == 0) sig = ~uint64_t{0} << fractionBits;
  return Make(static_cast<uint16_t>(RandomSign(g) | exp), sig);
}

enum class Op { Add, Sub, Mul, Div, Less, LessEqual, Equal, FromInt32, ToInt32Nearest, ToInt32TowardZero, Round };

const char* OpName(Op op) {
  switch (op) {
    case Op::Add: return "add";
    case Op::Sub: return "sub";
    case Op::Mul: return "mul";
    case Op::Div: return "div";
    case Op::Less: return "less";
    case Op::LessEqual: return "less-equal";
    case Op::Equal: return "equal";
    case Op::FromInt32: return "from-int32";
    case Op::ToInt32Nearest: return "to-int32-nearest";
    case Op::ToInt32TowardZero: return "to-int32-toward-zero";
    case Op::Round: return "round-to-integral";
  }
  return "?";
}

// The second operand of a binary operation: often close to the first, or
// placed so that the result lands near overflow or in the subnormal range.
Extended SecondOperand(Generator& g, Op op, Extended a) {
  int32_t expA = a.SignExponent & 0x7FFF;
  if (expA == 0 || expA == 0x7FFF || Below(g, 3) == 0) return RandomOperand(g, 0);
  switch (Below(g, 5)) {
    case 4:
      if (op == Op::Mul || op == Op::Div) {
        // b chosen so that the result falls within an ulp or so of a
        // boundary: the smallest normal (where tininess after rounding
        // differs from before), the subnormal steps, the largest finite.
        Extended target = Below(g, 4) == 0 ? Make(0x7FFE, ~uint64_t{0})
                                           : Make(0, uint64_t{1} << (63 - Below(g, 3) * Below(g, 32)));
        if (target.Significand == 0x8000000000000000u) target.SignExponent = 1;
        target.SignExponent = static_cast<uint16_t>(target.SignExponent | RandomSign(g));
        Extended b = op == Op::Mul ? SoftDiv(target, a) : SoftDiv(a, target);
        if (Below(g, 2)) b.Significand += Next(g) % 3 - 1;
        return b;
      }
      [[fallthrough]];
    case 0:  // nearly equal: cancellation and exact differences
      return Make(static_cast<uint16_t>(RandomSign(g) | expA),
                  (a.Significand + (Next(g) >> Below(g, 64)) * (Below(g, 2) ? 1 : ~uint64_t{0})) |
                      0x8000000000000000u);
    case 1:
      return RandomOperand(g, expA);
    default: {
      int32_t target = Below(g, 2) ? 0x7FFE + Below(g, 6) - 3 : Below(g, 80) - 70;
      int32_t expB = op == Op::Mul ? target - expA + 0x3FFE : op == Op::Div ? expA - target + 0x3FFF : expA;
      return Normal(g, expB);
    }
  }
}

struct Result {
  char Bits[24];  // the result as hex bits, a decimal integer or 0/1
  uint8_t Flags;
};

void PutBits(Result* r, Extended x) { std::snprintf(r->Bits, sizeof r->Bits, "%s", Hex(x).c_str()); }
void PutInteger(Result* r, long long v) { std::snprintf(r->Bits, sizeof r->Bits, "%lld", v); }

// Runs op on the chosen back end from clear flags.
Result Run(bool hardware, Op op, Extended a, Extended b, int32_t i) {
  Result r;
  bool saved = UseHardwareArithmetic;
  UseHardwareArithmetic = hardware;
  ClearExtendedFlags();
  switch (op) {
    case Op::Add: PutBits(&r, ExtAdd(a, b)); break;
    case Op::Sub: PutBits(&r, ExtSub(a, b)); break;
    case Op::Mul: PutBits(&r, ExtMul(a, b)); break;
    case Op::Div: PutBits(&r, ExtDiv(a, b)); break;
    case Op::Less: PutInteger(&r, ExtLess(a, b)); break;
    case Op::LessEqual: PutInteger(&r, ExtLessEqual(a, b)); break;
    case Op::Equal: PutInteger(&r, ExtEqual(a, b)); break;
    case Op::FromInt32: PutBits(&r, ExtFromInt32(i)); break;
    case Op::ToInt32Nearest: PutInteger(&r, ExtToInt32(a, false)); break;
    case Op::ToInt32TowardZero: PutInteger(&r, ExtToInt32(a, true)); break;
    case Op::Round: PutBits(&r, ExtRoundToIntegral(a)); break;
  }
  r.Flags = ExtendedFlags();
  UseHardwareArithmetic = saved;
  return r;
}

long SampleSize() {
  const char* longTests = std::getenv("KVR_LONG_TESTS");
  return longTests != nullptr && longTests[0] == '1' ? 20000000 : 200000;
}

const int MaxReportedFailures = 5;

class BackEndComparison : public testing::TestWithParam<Op> {
 protected:
  void SetUp() override {
    if (!HardwareArithmeticAvailable()) GTEST_SKIP() << "no x87 back end in this build";
#if KVR_HAVE_X87
    HwLoadControlSetting();
#endif
  }
};

// Fails with the operands and both answers at the first few disagreements.
void Compare(Op op, Extended a, Extended b, int32_t i, int* failures) {
  Result soft = Run(false, op, a, b, i);
  Result hard = Run(true, op, a, b, i);
  if (std::strcmp(soft.Bits, hard.Bits) == 0 && soft.Flags == hard.Flags) return;
  char flags[48];
  std::snprintf(flags, sizeof flags, "flags software %02X x87 %02X", soft.Flags, hard.Flags);
  char operands[48];
  if (op == Op::FromInt32) {
    std::snprintf(operands, sizeof operands, "%d", static_cast<int>(i));
  } else if (op <= Op::Equal) {
    std::snprintf(operands, sizeof operands, "%s %s", Hex(a).c_str(), Hex(b).c_str());
  } else {
    std::snprintf(operands, sizeof operands, "%s", Hex(a).c_str());
  }
  ADD_FAILURE() << OpName(op) << " " << operands << ": software " << soft.Bits << " x87 " << hard.Bits << ", "
                << flags;
  ++*failures;
}

std::string OpTestName(const testing::TestParamInfo<Op>& info) {
  std::string name = OpName(info.param);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

TEST_P(BackEndComparison, SameBitsAndFlags) {
  Op op = GetParam();
  Generator g{0x4B56520000000000u + static_cast<uint64_t>(op)};
  int failures = 0;
  for (long n = SampleSize(); n > 0 && failures < MaxReportedFailures; --n) {
    Extended a = RandomOperand(g, 0);
    Extended b = op <= Op::Equal ? SecondOperand(g, op, a) : Extended{};
    int32_t i = static_cast<int32_t>(Next(g) >> Below(g, 64));
    Compare(op, a, b, i, &failures);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, BackEndComparison,
                         testing::Values(Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Less, Op::LessEqual, Op::Equal,
                                         Op::FromInt32, Op::ToInt32Nearest, Op::ToInt32TowardZero, Op::Round),
                         OpTestName);

// Encodings outside the canonical set: pseudo-denormals are used at their
// value, unnormals, pseudo-infinities and pseudo-NaNs make every operation
// invalid, as on the x87.
Extended NonCanonicalOperand(Generator& g) {
  uint16_t sign = RandomSign(g);
  switch (Below(g, 5)) {
    case 0: return Make(sign, Next(g) | 0x8000000000000000u);
    case 1: return Make(static_cast<uint16_t>(sign | (1 + Below(g, 0x7FFE))), Next(g) >> (1 + Below(g, 63)));
    case 2: return Make(static_cast<uint16_t>(sign | 0x7FFF), Next(g) >> (1 + Below(g, 2) * Below(g, 63)));
    default: return RandomOperand(g, 0);
  }
}

class NonCanonicalComparison : public BackEndComparison {};

TEST_P(NonCanonicalComparison, SameBitsAndFlags) {
  Op op = GetParam();
  Generator g{0x4E43000000000000u + static_cast<uint64_t>(op)};
  int failures = 0;
  for (long n = SampleSize() / 10; n > 0 && failures < MaxReportedFailures; --n) {
    Extended a = NonCanonicalOperand(g);
    Extended b = NonCanonicalOperand(g);
    Compare(op, a, b, 0, &failures);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOperationWithOperands, NonCanonicalComparison,
                         testing::Values(Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Less, Op::LessEqual, Op::Equal,
                                         Op::ToInt32Nearest, Op::ToInt32TowardZero, Op::Round),
                         OpTestName);

// Runs op under CheckArithmetic on one back end, then an operation that
// raises nothing, so that the fault must have stayed sticky.
void FaultThenCheck(bool hardware, Extended (*op)(Extended, Extended), Extended a, Extended b) {
  UseHardwareArithmetic = hardware;
#if KVR_HAVE_X87
  if (hardware) HwLoadControlSetting();
#endif
  ClearExtendedFlags();
  op(a, b);
  ExtAdd(ExtFromInt32(1), ExtFromInt32(1));
  CheckArithmetic(CallSite::ReadLineRecord);
  std::exit(0);
}

class ArithmeticFaultDeathTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (GetParam() && !HardwareArithmeticAvailable()) GTEST_SKIP() << "no x87 back end in this build";
  }
};

TEST_P(ArithmeticFaultDeathTest, FaultsEndTheRunWithTheirCodes) {
  const Extended one = Make(0x3FFF, 0x8000000000000000u);
  const Extended zero = Make(0, 0);
  const Extended largest = Make(0x7FFE, ~uint64_t{0});
  const Extended smallest = Make(0, 1);
  const Extended infinity = Make(0x7FFF, 0x8000000000000000u);
  bool hardware = GetParam();
  EXPECT_EXIT(FaultThenCheck(hardware, ExtDiv, one, zero), testing::ExitedWithCode(200), "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtDiv, zero, zero), testing::ExitedWithCode(207), "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtSub, infinity, infinity), testing::ExitedWithCode(207), "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtMul, largest, largest), testing::ExitedWithCode(205), "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtAdd, largest, largest), testing::ExitedWithCode(205), "");
  // Underflow and inexact never stop the run; neither does infinity / 0.
  EXPECT_EXIT(FaultThenCheck(hardware, ExtMul, smallest, smallest), testing::ExitedWithCode(0), "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtDiv, one, Make(0x4000, 0xC000000000000000u)), testing::ExitedWithCode(0),
              "");
  EXPECT_EXIT(FaultThenCheck(hardware, ExtDiv, infinity, zero), testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ArithmeticFaultDeathTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Hardware" : "Software");
                         });

#if KVR_HAVE_X87
uint16_t ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
#endif

// Sets or removes the "87" environment entry for one test and puts back the
// entry and the arithmetic state afterwards.
class BackEndChoice : public testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("87");
    hadEntry_ = previous != nullptr;
    if (hadEntry_) previous_ = previous;
    savedChoice_ = UseHardwareArithmetic;
  }
  void TearDown() override {
    if (hadEntry_) {
      setenv("87", previous_.c_str(), 1);
    } else {
      unsetenv("87");
    }
    UseHardwareArithmetic = savedChoice_;
  }
  bool hadEntry_ = false;
  std::string previous_;
  bool savedChoice_ = false;
};

TEST_F(BackEndChoice, EnvironmentEntrySelectsTheBackEnd) {
  struct {
    const char* Value;  // nullptr: no entry
    bool WantsHardware;
  } const cases[] = {
      {nullptr, true}, {"Y", true}, {"y", true}, {"yes", true}, {"N", false},
      {"n", false},    {"", false}, {"1", false}, {" Y", false},
  };
  for (const auto& c : cases) {
    char entry[16];
    std::snprintf(entry, sizeof entry, c.Value == nullptr ? "no entry" : "87=%s", c.Value);
    SCOPED_TRACE(entry);
    if (c.Value == nullptr) {
      unsetenv("87");
    } else {
      setenv("87", c.Value, 1);
    }
    UseHardwareArithmetic = !(c.WantsHardware && HardwareArithmeticAvailable());
    NumericStartUp();
    EXPECT_EQ(UseHardwareArithmetic, c.WantsHardware && HardwareArithmeticAvailable());
    EXPECT_EQ(ExtendedFlags(), 0);
  }
}

TEST_F(BackEndChoice, StartUpClearsTheFlags) {
  for (const char* value : {"Y", "N"}) {
    SCOPED_TRACE(value);
    setenv("87", value, 1);
    NumericStartUp();
    ExtDiv(ExtFromInt32(1), ExtFromInt32(0));
    EXPECT_NE(ExtendedFlags(), 0);
    NumericStartUp();
    EXPECT_EQ(ExtendedFlags(), 0);
  }
}

#if KVR_HAVE_X87
// A run as the program makes it, in a process of its own: the caller's
// control word at double precision, the platform's start-up, the hardware
// chosen, and the way out's restore. Exits 0 when the run computed at full
// precision and the caller got its control word back; 1 or 2 otherwise.
[[noreturn]] void RunUnderDoublePrecision() {
  const uint16_t doublePrecision = 0x027F;  // 53-bit significand, round to nearest
  SetControlWord(doublePrecision);
  PlatformInstallHandlers(RunTimeStops);
  setenv("87", "Y", 1);
  NumericStartUp();
  const bool fullPrecision = Hex(ExtDiv(ExtFromInt32(1), ExtFromInt32(3))) == "3FFDAAAAAAAAAAAAAAAB";
  PlatformRestoreHandlers();
  std::_Exit(!fullPrecision ? 1 : ControlWord() != doublePrecision ? 2 : 0);
}
#endif

// The run's control word is given back by one owner, the platform layer's
// restore of the environment it saved before NumericStartUp replaced it.
TEST_F(BackEndChoice, HardwareRunsAtFullPrecisionAndGivesBackTheControlWord) {
#if KVR_HAVE_X87
  EXPECT_EXIT(RunUnderDoublePrecision(), testing::ExitedWithCode(0), "");
#else
  GTEST_SKIP() << "no x87 back end in this build";
#endif
}

TEST(ExtendedBits, FromUInt64IsExact) {
  struct {
    uint64_t Value;
    const char* Expected;
  } const cases[] = {
      {0, "00000000000000000000"},
      {1, "3FFF8000000000000000"},
      {3, "4000C000000000000000"},
      {uint64_t{1} << 63, "403E8000000000000000"},
      {~uint64_t{0}, "403EFFFFFFFFFFFFFFFF"},
      {0x0123456789ABCDEFu, "403791A2B3C4D5E6F780"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(ExtFromUInt64(c.Value)), c.Expected) << c.Value;
}

TEST(ExtendedBits, NegationFlipsOnlyTheSign) {
  ClearExtendedFlags();
  EXPECT_EQ(Hex(ExtNeg(Make(0, 0))), "80000000000000000000");
  EXPECT_EQ(Hex(ExtNeg(Make(0xBFFF, 0x8000000000000000u))), "3FFF8000000000000000");
  EXPECT_EQ(Hex(ExtNeg(Make(0x7FFF, 0x8000000000000001u))), "FFFF8000000000000001");  // signaling NaN kept
  EXPECT_EQ(ExtendedFlags(), 0);
}

}  // namespace
