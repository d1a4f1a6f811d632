#include "exchange/field_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numbers/conversion_test_util.h"

namespace {

// The rest of a line held in text, which must outlive it.
LineRest Rest(const std::string& text) {
  return LineRest{reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())};
}

std::string Text(const LineRest& line) {
  return std::string(reinterpret_cast<const char*>(line.Chars), line.Length);
}

// The stored value, decoded from its six bytes (exact in a double).
double Value(Real48 r) {
  if (r.Bytes[0] == 0) return 0;
  uint64_t fraction = 0;
  for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | r.Bytes[i];
  fraction &= (uint64_t{1} << 39) - 1;
  double magnitude = std::ldexp(1.0 + std::ldexp(static_cast<double>(fraction), -39), r.Bytes[0] - 129);
  return (r.Bytes[5] & 0x80) != 0 ? -magnitude : magnitude;
}

struct Step {
  double value;
  const char* rest;  // the line after the read
};

// Each read takes one field and leaves the line beginning with the blank
// that ended it.
TEST(ReadField, ConsumesTheLineFromItsFront) {
  struct Case {
    const char* line;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"  1    2", {{1, "    2"}, {2, ""}, {0, ""}}},
      {"1.5 2.5", {{1.5, " 2.5"}, {2.5, ""}}},
      {"0 0 1 2", {{0, " 0 1 2"}, {0, " 1 2"}, {1, " 2"}, {2, ""}}},
      {"3 ", {{3, " "}, {0, ""}}},
      {"1e2 -7", {{100, " -7"}, {-7, ""}}},
      {"1,5", {{0, ""}}},
      {"1.5x 2", {{0, " 2"}, {2, ""}}},
      {"abc", {{0, ""}}},
      {"1E-60", {{0, ""}}},
      {"", {{0, ""}}},
      {"   ", {{0, ""}}},
      {"2 3", {{2, " 3"}, {3, ""}}},  // three characters without the keyword form
      {"f", {{0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = c.line;
    LineRest line = Rest(text);
    for (const Step& step : c.steps) {
      EXPECT_EQ(Value(ReadField(line, false, CallSite::ReadLineRecord)), step.value);
      EXPECT_EQ(Text(line), step.rest);
    }
  }
}

TEST(ReadField, OneCharacterForm) {
  struct Case {
    const char* line;
    double value;
  };
  for (const Case& c : std::vector<Case>{{"lg7", 7},  {"lgf", 15}, {"lga", 10}, {"lgF", 0},
                                         {"lg.", 0},  {"lg ", 0},  {"lg", 0},   {"lg 7", 0},
                                         {"lg12", 0}, {"lg7 ", 0}, {"lg-", 0},  {"lgg", 0}}) {
    SCOPED_TRACE(c.line);
    const std::string text = c.line;
    LineRest line = Rest(text);
    EXPECT_EQ(Value(ReadField(line, true, CallSite::ReadLineRecord)), c.value);
  }
}

TEST(ParseNumber, OneTrailingBlankIsDropped) {
  const unsigned char one[] = "0.4 ";
  const unsigned char two[] = "0.4  ";
  Real48 a = ParseNumber(one, 4, CallSite::ReadLineRecord);
  Real48 b = ParseNumber(two, 5, CallSite::ReadLineRecord);
  const uint8_t expected[6] = {0x7F, 0xCD, 0xCC, 0xCC, 0xCC, 0x4C};
  EXPECT_EQ(std::memcmp(a.Bytes, expected, 6), 0);
  EXPECT_EQ(b.Bytes[0], 0);
}

TEST(ParseNumberDeathTest, TooLargeToStoreStops) {
  const unsigned char text[] = "1E39";
  EXPECT_EXIT(ParseNumber(text, 4, CallSite::ReadLineRecord), testing::ExitedWithCode(205), "");
}

// A line's fields read together (the plain forms in the pass that finds
// each field's end) and one by one (each field's text first, then its
// value): the same six bytes for every field, the same rest after each and
// the flags clear, also where they were raised before the line, for any
// count and for four, for fields in every shape, near misses and long
// fields among them, in both back ends.
class ReadFieldsTogether : public EachBackEnd {};

TEST_P(ReadFieldsTogether, AsOneByOne) {
  SampleRandom random{7};
  const char* const pieces[] = {"-", "+", ".", "e", "E", "e-", "E+", "x", "$", "0", "9"};
  for (int i = 0; i < 20000 && !HasFailure(); ++i) {
    std::string text;
    int count = 1 + random.Below(6);
    for (int f = 0; f < count; ++f) {
      text.append(static_cast<size_t>(random.Below(3)), ' ');
      if (random.Below(4) == 0) text += random.Below(2) == 0 ? '-' : '+';
      for (int d = random.Below(10); d > 0; --d) text += static_cast<char>('0' + random.Below(10));
      if (random.Below(3) != 0) text += '.';
      for (int d = random.Below(9); d > 0; --d) text += static_cast<char>('0' + random.Below(10));
      // An exponent, or else a near miss (which an exponent could make too
      // large to store).
      if (random.Below(5) == 0) {
        const char* const marks[] = {"e", "E", "e+", "E-", "e-0"};
        text += marks[random.Below(5)];
        text += std::to_string(random.Below(21));
      } else if (random.Below(6) == 0) {
        // One draw at a time: the order of a call's arguments is the
        // compiler's.
        size_t back = text.empty() ? 0 : static_cast<size_t>(random.Below(2));
        const char* piece = pieces[random.Below(11)];
        text.insert(text.size() - back, piece);
      }
      text += ' ';
    }
    if (random.Below(2) == 0) text.pop_back();
    SCOPED_TRACE(text);
    LineRest together = Rest(text);
    LineRest oneByOne = Rest(text);
    Real48 values[8];
    for (int f = 0; f < count; ++f) {
      ReadFields(together, values + f, 1, CallSite::ReadLineRecord);
      Real48 expected = ReadField(oneByOne, false, CallSite::ReadLineRecord);
      EXPECT_EQ(Hex(values[f]), Hex(expected)) << f;
      EXPECT_EQ(Text(together), Text(oneByOne)) << f;
      EXPECT_EQ(ExtendedFlags(), 0);
    }
    // All the fields in one call, with flags raised before it (0 / 0
    // raises invalid and divide-by-zero): the flags clear, as one by one.
    LineRest all = Rest(text);
    Real48 allValues[8];
    ExtDiv(ExtFromInt32(0), ExtFromInt32(0));
    ASSERT_NE(ExtendedFlags(), 0);
    ReadFields(all, allValues, count, CallSite::ReadLineRecord);
    EXPECT_EQ(ExtendedFlags(), 0);
    for (int f = 0; f < count; ++f) EXPECT_EQ(Hex(allValues[f]), Hex(values[f])) << f;
    EXPECT_EQ(Text(all), Text(together));
    // Four fields, the count of most records, read without a loop: the
    // same as four read one by one, also where the line holds fewer (the
    // missing ones read from an empty rest) or more.
    LineRest four = Rest(text);
    LineRest fourOneByOne = Rest(text);
    Real48 fourValues[4];
    ExtDiv(ExtFromInt32(0), ExtFromInt32(0));
    ReadFields(four, fourValues, 4, CallSite::ReadLineRecord);
    EXPECT_EQ(ExtendedFlags(), 0);
    for (int f = 0; f < 4; ++f) {
      Real48 expected = ReadField(fourOneByOne, false, CallSite::ReadLineRecord);
      EXPECT_EQ(Hex(fourValues[f]), Hex(expected)) << f;
    }
    EXPECT_EQ(Text(four), Text(fourOneByOne));
  }
}

// Every field shape the pass that finds the field's end meets: mantissas
// of 1 to 17 characters with the point at every place or none, a sign or
// none, exponents and near misses after them, read as a line's only field
// (with digits left in the storage after the byte after the line), before
// another field, as the fourth of four, and at the end of a line of the
// whole 255 characters: the same bytes and the same rest as one by one.
TEST_P(ReadFieldsTogether, EveryLengthAndPlace) {
  SampleRandom random{11};
  const char* const signs[] = {"", "-", "+"};
  const char* const tails[] = {"", "e5", "E-3", "e+12", "e-45", "e00007", "e", "E+", "x", ".", "5."};
  for (int length = 1; length <= 17 && !HasFailure(); ++length) {
    for (int point = -1; point < length; ++point) {
      for (const char* sign : signs) {
        for (const char* tail : tails) {
          std::string field = sign;
          for (int i = 0; i < length; ++i) {
            // Zeros now and then, so that fields of zeros alone come up.
            int digit = random.Below(3) == 0 ? 0 : random.Below(10);
            field += i == point ? '.' : static_cast<char>('0' + digit);
          }
          field += tail;
          struct Line {
            std::string text;
            int count;
          };
          const Line lines[] = {{field, 1},
                                {field + " 7", 2},
                                {"1 -2.5 3 " + field, 4},
                                {std::string(255 - field.size(), ' ') + field, 1}};
          for (const auto& [line, count] : lines) {
            SCOPED_TRACE(line);
            // The line in storage that goes on after it with digits, behind
            // a zero byte as the line reader leaves it, or behind a point
            // (the byte after a line need only be no digit).
            for (char after : {'\0', '.'}) {
              std::string storage = line + after + "25 9876543210987654";
              LineRest together{reinterpret_cast<const unsigned char*>(storage.data()),
                                static_cast<int>(line.size())};
              LineRest oneByOne = together;
              Real48 values[4];
              ReadFields(together, values, count, CallSite::ReadLineRecord);
              for (int f = 0; f < count; ++f) {
                Real48 expected = ReadField(oneByOne, false, CallSite::ReadLineRecord);
                EXPECT_EQ(Hex(values[f]), Hex(expected)) << f;
              }
              EXPECT_EQ(Text(together), Text(oneByOne));
            }
          }
        }
      }
    }
  }
}

// Fields whose exponent brings the scale to either end of what the pass
// that finds the field's end takes, and one past it, where the steps read
// them: the same bytes as one by one, in both back ends.
TEST_P(ReadFieldsTogether, ScalesAtTheLimits) {
  const char* const lines[] = {
      "1e-37 9e-37 -1E-38 1e-38 999999999e-37 1.5e-36 0e-38 0e-37",
      "1e21 9.99e21 1e22 99999999999e21 -9999999999E+21 1.0e22 0E+22 0e21",
      "1.2345678901e-30 12345678e-45 5.5e-0 7e+0000 7e+00000 123.e21 .5e22 1e38",
      "1e-40 2e-39 1e-63 1.7e38 3e-39 0.1e-37 9e-38 6e-39",
  };
  for (const std::string line : lines) {
    SCOPED_TRACE(line);
    LineRest together = Rest(line);
    LineRest oneByOne = Rest(line);
    Real48 values[8];
    ReadFields(together, values, 8, CallSite::ReadLineRecord);
    for (int f = 0; f < 8; ++f) {
      Real48 expected = ReadField(oneByOne, false, CallSite::ReadLineRecord);
      EXPECT_EQ(Hex(values[f]), Hex(expected)) << f;
    }
    EXPECT_EQ(Text(together), Text(oneByOne));
  }
}

KVR_INSTANTIATE_FOR_BOTH_BACK_ENDS(ReadFieldsTogether);

}  // namespace
