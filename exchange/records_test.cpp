// What each record kind keeps in the record store. (Its written form is
// checked through the whole program in tests/.)
#include "exchange/records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The rest of a line held in text, which must outlive it.
LineRest Rest(const std::string& text) {
  return LineRest{reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())};
}

// Classified as ReadRecord would, then read.
int16_t Parse(const std::string& text, int16_t code) {
  LineRest line = Rest(text);
  ParseRecordFields(line, code);
  return code;
}

bool Is(Real48 r, int32_t whole) {
  Real48 expected = IntToReal(whole);
  if (r.Bytes[0] == 0 || expected.Bytes[0] == 0) return r.Bytes[0] == expected.Bytes[0];
  return std::memcmp(r.Bytes, expected.Bytes, 6) == 0;
}

template <typename Chars>
std::string Text(const Chars& s) { return std::string(reinterpret_cast<const char*>(s.Chars), s.Length); }

TEST(RecordStore, GroupScalesAreAllSetByEveryHs) {
  Parse("hs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", CodeHs);
  Parse("hs 1 2", CodeHs);
  EXPECT_TRUE(Is(GroupScales[0], 1));
  EXPECT_TRUE(Is(GroupScales[1], 2));
  for (int i = 2; i < 16; ++i) EXPECT_TRUE(Is(GroupScales[i], 0)) << i;
}

TEST(RecordStore, SixteenBitValuesAndWholeNumbers) {
  Parse("lgc", CodeLg);
  EXPECT_EQ(CurrentGroup, 12);
  Parse("pt 1 2", CodePoint);   // another kind leaves the group alone
  EXPECT_EQ(CurrentGroup, 12);
  Parse("lg 7", CodeLg);
  EXPECT_EQ(CurrentGroup, 0);
  Parse("ly9", CodeLy);
  EXPECT_EQ(LyValue, 9);
  Parse("ltf", CodeLt);
  Parse("lc3", CodeLc);
  Parse("pna", CodePn);
  Parse("cn", CodeCn);
  EXPECT_EQ(LtValue, 15);
  EXPECT_EQ(LcValue, 3);
  EXPECT_EQ(PnValue, 10);
  EXPECT_EQ(CnValue, 0);

  Parse("hcd 1.9 -1.9 2147483647.5 -2147483648.5", CodeHcd);
  EXPECT_TRUE(Is(HcdValues[1], 1));
  EXPECT_TRUE(Is(HcdValues[2], -1));
  EXPECT_TRUE(Is(HcdValues[3], 2147483647));
  EXPECT_TRUE(Is(HcdValues[4], INT32_MIN));
  for (int i = 5; i <= 10; ++i) EXPECT_TRUE(Is(HcdValues[i], 0)) << i;
}

TEST(RecordStore, CircleArcAndTheirSlots) {
  EXPECT_EQ(Parse("ci 1 2 3", CodeCircle), CodeCircle);
  EXPECT_TRUE(Is(RecordValues[1], 1));
  EXPECT_TRUE(Is(RecordValues[3], 3));
  EXPECT_EQ(Parse("ci 1 2 3 4", CodeCircle), CodeArc);
  EXPECT_TRUE(Is(RecordValues[4], 4));
  for (int i = 5; i <= 7; ++i) EXPECT_TRUE(Is(RecordValues[i], 0)) << i;
  EXPECT_EQ(Parse("ci 1 2 3 ", CodeCircle), CodeArc);
  EXPECT_EQ(Parse("ci 1 2", CodeCircle), CodeCircle);
  EXPECT_TRUE(Is(RecordValues[3], 0));
}

TEST(RecordStore, LdLineLosesItsKeyword) {
  Parse("ld 5 6 7 8", CodeLine);
  EXPECT_TRUE(Is(RecordValues[1], 5));
  EXPECT_TRUE(Is(RecordValues[4], 8));
  Parse("-5 6 7 8", CodeLine);
  EXPECT_TRUE(Is(RecordValues[1], -5));
}

TEST(RecordStore, TextOfTextRecords) {
  struct Case {
    const char* line;
    const char* text;
  };
  for (const Case& c : {Case{"cs 1 2 3 4 \"abc\"", "abc\""}, Case{"cs 1 2 3 4 abc", " abc"},
                        Case{"cs 1 2 3 4", ""}, Case{"cs 1 2 \"abc\"", ""},
                        Case{"cs 1 2 3 4  x\"y\"z", "y\"z"}, Case{"cs 1 2 3 4 \"", ""}}) {
    SCOPED_TRACE(c.line);
    Parse(c.line, CodeCs);
    EXPECT_EQ(Text(RecordText), c.text);
  }
  Parse("cs 1 2 \"abc\"", CodeCs);
  EXPECT_TRUE(Is(RecordValues[3], 0));
  EXPECT_TRUE(Is(RecordValues[4], 0));
}

// A record takes off the front of the line only what it reads; the rest is
// left where the next reader would begin.
TEST(RecordStore, LineKeepsWhatWasNotRead) {
  const std::string text = "pt 1 2 rest";
  LineRest line = Rest(text);
  int16_t code = CodePoint;
  ParseRecordFields(line, code);
  EXPECT_EQ(Text(line), " rest");
}

}  // namespace
