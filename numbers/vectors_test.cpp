// Both back ends against the reference vectors: every line of each file,
// result bits exact (NaN payloads included) and all five flags exact. The
// files are the full set where the build was given one, otherwise the
// subset committed in tests/data; either way they must be there.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "numbers/extended.h"
#include "numbers/extended_backend.h"

namespace {

// The kind fixes the fields of a line and their order: two operands and a result, two operands and
// one digit, an integer and its extended value, an extended value and its integer, or one operand
// and a result. The flags follow as two digits in every kind.
enum class VectorKind { Binary, Compare, FromInt, ToInt, Unary };

struct VectorFile {
  // Serves as the file's name without its extension, as the selector of the operation in RunLine
  // and as part of the test's name, so it may hold only letters, digits and underscores.
  const char* Name;
  VectorKind Kind;
};

// A new row also needs its operation in RunLine: the last branch of each choice there takes every
// name not matched before, so an unknown Binary name would be run as a subtraction.
const VectorFile VectorFiles[] = {
    {"extF80_mul", VectorKind::Binary},
    {"extF80_div", VectorKind::Binary},
    {"extF80_add", VectorKind::Binary},
    {"extF80_sub", VectorKind::Binary},
    {"extF80_lt", VectorKind::Compare},
    {"extF80_le", VectorKind::Compare},
    {"extF80_eq", VectorKind::Compare},
    {"i32_to_extF80", VectorKind::FromInt},
    {"extF80_to_i32_near_even", VectorKind::ToInt},
    {"extF80_to_i32_minMag", VectorKind::ToInt},
    {"extF80_roundToInt_near_even", VectorKind::Unary},
};

const int MaxReportedFailures = 5;

// Reads count hex digits at text[*at], then skips one blank.
bool ReadHex(const std::string& text, size_t* at, int count, uint64_t* value) {
  uint64_t v = 0;
  for (int i = 0; i < count; ++i) {
    if (*at >= text.size()) return false;
    char c = text[(*at)++];
    // Only upper-case digits are accepted, as Hex and Hex32 print them; anything else makes the
    // line malformed.
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = (v << 4) | static_cast<uint64_t>(digit);
  }
  // The blank is optional, so the last field may end the line, and a sign-exponent may stand
  // directly before its significand. A second blank is not skipped and fails the next field.
  if (*at < text.size() && text[*at] == ' ') ++*at;
  *value = v;
  return true;
}

// The sign and exponent come first, then the significand: 1.0 reads 3FFF8000000000000000.
bool ReadExtended(const std::string& text, size_t* at, Extended* x) {
  uint64_t se, sig;
  if (!ReadHex(text, at, 4, &se) || !ReadHex(text, at, 16, &sig)) return false;
  *x = Extended{sig, static_cast<uint16_t>(se)};
  return true;
}

// Prints the 20 digits without a blank, whatever the spacing in the file was. Results are compared
// as these strings, which is an exact comparison of all 80 bits and, unlike a comparison of
// numbers, also works for NaNs and tells -0 from +0.
std::string Hex(Extended x) {
  char text[24];
  std::snprintf(text, sizeof text, "%04X%016llX", x.SignExponent, static_cast<unsigned long long>(x.Significand));
  return text;
}

std::string Hex32(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Runs one line through the chosen operation; false if the line is malformed.
bool RunLine(const char* name, VectorKind kind, const std::string& line, std::string* expected, std::string* got,
             unsigned* expectedFlags, unsigned* gotFlags, std::string* operands) {
  size_t at = 0;
  Extended a{}, b{};
  uint64_t value = 0, flags = 0;
  // A string, so that the comparisons below compare the text and not the pointers.
  std::string op = name;
  // Must come before the operation, so that the flags read afterwards belong to this line alone.
  ClearExtendedFlags();
  switch (kind) {
    case VectorKind::Binary: {
      Extended z;
      if (!ReadExtended(line, &at, &a) || !ReadExtended(line, &at, &b) || !ReadExtended(line, &at, &z)) return false;
      Extended r = op == "extF80_mul" ? ExtMul(a, b) : op == "extF80_div" ? ExtDiv(a, b)
                   : op == "extF80_add" ? ExtAdd(a, b) : ExtSub(a, b);
      *expected = Hex(z);
      *got = Hex(r);
      *operands = Hex(a) + " " + Hex(b);
      break;
    }
    case VectorKind::Compare: {
      if (!ReadExtended(line, &at, &a) || !ReadExtended(line, &at, &b) || !ReadHex(line, &at, 1, &value)) return false;
      bool r = op == "extF80_lt" ? ExtLess(a, b) : op == "extF80_le" ? ExtLessEqual(a, b) : ExtEqual(a, b);
      // Both sides are reduced to one character, so that the caller compares every kind of result
      // in the same way.
      expected->assign(1, value ? '1' : '0');
      got->assign(1, r ? '1' : '0');
      *operands = Hex(a) + " " + Hex(b);
      break;
    }
    case VectorKind::FromInt: {
      uint64_t i;
      Extended z;
      if (!ReadHex(line, &at, 8, &i) || !ReadExtended(line, &at, &z)) return false;
      // The digits are the two's complement pattern: FFFFFFFF becomes -1.
      Extended r = ExtFromInt32(static_cast<int32_t>(static_cast<uint32_t>(i)));
      *expected = Hex(z);
      *got = Hex(r);
      *operands = Hex32(static_cast<uint32_t>(i));
      break;
    }
    case VectorKind::ToInt: {
      if (!ReadExtended(line, &at, &a) || !ReadHex(line, &at, 8, &value)) return false;
      // The second argument asks for truncation; the near_even file passes false and gets ties to
      // even.
      int32_t r = ExtToInt32(a, op == "extF80_to_i32_minMag");
      *expected = Hex32(static_cast<uint32_t>(value));
      *got = Hex32(static_cast<uint32_t>(r));
      *operands = Hex(a);
      break;
    }
    case VectorKind::Unary: {
      Extended z;
      if (!ReadExtended(line, &at, &a) || !ReadExtended(line, &at, &z)) return false;
      Extended r = ExtRoundToIntegral(a);
      *expected = Hex(z);
      *got = Hex(r);
      *operands = Hex(a);
      break;
    }
  }
  *gotFlags = ExtendedFlags();
  // The flags must be the last field: anything left after them, a carriage return included, makes
  // the line malformed and not merely ignored.
  if (!ReadHex(line, &at, 2, &flags) || at != line.size()) return false;
  *expectedFlags = static_cast<unsigned>(flags);
  return true;
}

struct VectorCase {
  bool Hardware;
  VectorFile File;
};

// Shown in test listings instead of the parameter's raw bytes.
void PrintTo(const VectorCase& c, std::ostream* os) {
  *os << (c.Hardware ? "hardware " : "software ") << c.File.Name;
}

// Googletest allows no blanks in a test's name, so this joins with an underscore where PrintTo
// writes a space, as in Hardware_extF80_mul.
std::string CaseName(const testing::TestParamInfo<VectorCase>& info) {
  return std::string(info.param.Hardware ? "Hardware_" : "Software_") + info.param.File.Name;
}

class ExtendedVectors : public testing::TestWithParam<VectorCase> {
 protected:
  // The back end is a global switch, so its old value is kept for TearDown; otherwise the choice
  // would leak into later tests of the same program.
  void SetUp() override {
    if (GetParam().Hardware && !HardwareArithmeticAvailable()) GTEST_SKIP() << "no x87 back end in this build";
    saved_ = UseHardwareArithmetic;
    UseHardwareArithmetic = GetParam().Hardware;
#if KVR_HAVE_X87
    // The x87 takes its precision and rounding from its control word, so the setting is loaded
    // before the first operation of the case.
    if (GetParam().Hardware) HwLoadControlSetting();
#endif
  }
  void TearDown() override {
    UseHardwareArithmetic = saved_;
  }
  // TearDown also runs after a skip, before anything was saved; it then stores this initial false,
  // which selects the software arithmetic.
  bool saved_ = false;
};

TEST_P(ExtendedVectors, EveryLineMatches) {
  std::string path = std::string(KVR_VECTORS_DIR) + "/" + GetParam().File.Name + ".txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << "vectors not found: " << path;
  std::string line;
  int lineNumber = 0, failures = 0;
  while (std::getline(in, line) && failures < MaxReportedFailures) {
    ++lineNumber;
    std::string expected, got, operands;
    unsigned expectedFlags = 0, gotFlags = 0;
    if (!RunLine(GetParam().File.Name, GetParam().File.Kind, line, &expected, &got, &expectedFlags, &gotFlags,
                 &operands)) {
      ADD_FAILURE() << path << ":" << lineNumber << ": malformed line \"" << line << "\"";
      ++failures;
      // The results of a malformed line may be only partly filled in, so they are not compared;
      // the line still counts towards the limit on failures.
      continue;
    }
    if (expected != got || expectedFlags != gotFlags) {
      char flagText[40];
      std::snprintf(flagText, sizeof flagText, "flags expected %02X got %02X", expectedFlags, gotFlags);
      ADD_FAILURE() << GetParam().File.Name << " line " << lineNumber << ": operands " << operands << " expected "
                    << expected << " got " << got << ", " << flagText;
      ++failures;
    }
  }
  // The subset holds a tenth of each file, and the smallest full file has
  // 20,000 lines.
  EXPECT_GE(lineNumber, KVR_VECTORS_SUBSET ? 2000 : 20000) << path << " is cut short";
}

// Every file is paired with both back ends, the software cases first. The hardware cases are
// listed in every build, and SetUp skips them where that back end is not available.
std::vector<VectorCase> AllCases() {
  std::vector<VectorCase> cases;
  for (bool hardware : {false, true})
    for (const VectorFile& file : VectorFiles) cases.push_back(VectorCase{hardware, file});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ExtendedVectors, testing::ValuesIn(AllCases()), CaseName);

}  // namespace
