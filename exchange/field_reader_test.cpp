#include "exchange/field_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
