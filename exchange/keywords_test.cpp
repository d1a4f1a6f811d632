#include "exchange/keywords.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Takes the 1-based position, not the code, and cuts the text at the stored Length, so a wrong
// length fails the comparison as a wrong letter would.
std::string Keyword(int position) {
  const KeywordEntry& k = KeywordTable[position - 1];
  return std::string(reinterpret_cast<const char*>(k.Text), k.Length);
}

// Every named code against the keyword of its position: a name off by one
// would read or write another record kind.
TEST(KeywordTable, NamedCodesPositionsAndKeywords) {
  struct Case {
    int16_t code;
    const char* keyword;
  };
  const Case cases[KeywordCount] = {
      {CodeComment, "#"}, {CodeHq, "hq"},   {CodeHk, "hk"},         {CodeHs, "hs"},   {CodeLg, "lg"},
      {CodeLy, "ly"},     {CodeHcw, "hcw"}, {CodeHch, "hch"},       {CodeHcd, "hcd"}, {CodeHn, "hn"},
      {CodeHp, "hp"},     {CodeLt, "lt"},   {CodeLc, "lc"},         {CodePn, "pn"},   {CodeCn, "cn"},
      {CodeCircle, "ci"}, {CodeArc, "ci"},  {CodeCh, "ch"},         {CodeCv, "cv"},   {CodeCs, "cs"},
      {CodeCr, "cr"},     {CodeCo, "co"},   {CodeCp, "cp"},         {CodeCt, "ct"},   {CodeCk, "ck"},
      {CodeCz, "cz"},     {CodeC2, "c2"},   {CodePoint, "pt"},      {CodeLine, "ld"}, {CodeSecondHq, "hq"},
      {CodeHe, "he"},     {CodeHeader, "hd"}, {CodeHHash, "h#"},    {CodeHz, "hz"},   {CodeLgn, "lgn"},
      {CodeLyn, "lyn"}};
  for (int position = 1; position <= KeywordCount; ++position) {
    const Case& c = cases[position - 1];
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(c.code, position - 2);
    EXPECT_EQ(KeywordTable[position - 1].Code, c.code);
    EXPECT_EQ(Keyword(position), c.keyword);
    // Compares addresses because "hq" and "ci" each stand twice in the table: equal text would not
    // prove that the code leads to its own entry.
    EXPECT_EQ(&KeywordOfCode(c.code), &KeywordTable[position - 1]);
  }
  EXPECT_EQ(Keyword(HeaderPosition), "hd");
}

// The result points into text without copying it, so text must outlive it; the callers pass string
// literals.
LineRest Rest(const char* text) {
  return LineRest{reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::char_traits<char>::length(text))};
}

std::string Text(const LineRest& line) { return std::string(reinterpret_cast<const char*>(line.Chars), line.Length); }

TEST(MatchKeyword, NumberStartSetsTheLineCode) {
  for (const char* text : {"-5 2 3 4", "+1", ".5", "7", "0x"}) {
    SCOPED_TRACE(text);
    // Starts at "#", which none of these texts begins with, so a match can come only from the
    // number rule. "0x" passes because only the first character is looked at.
    int16_t code = CodeComment;
    EXPECT_TRUE(MatchKeyword(Rest(text), code));
    EXPECT_EQ(code, CodeLine);
  }
  int16_t code = CodeHcw;
  EXPECT_FALSE(MatchKeyword(Rest(""), code));
  EXPECT_FALSE(MatchKeyword(Rest("hc"), code));  // shorter than "hcw"
  EXPECT_TRUE(MatchKeyword(Rest("hcw"), code));
  EXPECT_EQ(code, CodeHcw);
}

// The classification by the table of first characters against trying
// every entry in table order, as the line reader's rule says: for every
// line of up to three characters made of the keywords' own characters, a
// zero byte, a blank, a byte from 0x80 up and a letter no keyword has, and
// for every first byte with every second byte.
int16_t ClassifiedInTableOrder(const LineRest& line) {
  for (int16_t code = CodeComment; code <= CodeLine; ++code) {
    const KeywordEntry& k = KeywordOfCode(code);
    if (line.Length < k.Length) continue;
    bool prefix = true;
    for (int i = 0; i < k.Length; ++i) prefix = prefix && line.Chars[i] == k.Text[i];
    if (prefix) return code;
  }
  return CodeLine + 1;
}

TEST(KeywordLookup, SameCodeAsTheTableInOrder) {
  std::string alphabet = std::string("\0 x\x80\xFF", 5);
  for (int16_t code = CodeComment; code <= CodeLine; ++code) {
    const KeywordEntry& k = KeywordOfCode(code);
    for (int i = 0; i < k.Length; ++i)
      if (alphabet.find(static_cast<char>(k.Text[i])) == std::string::npos) alphabet += static_cast<char>(k.Text[i]);
  }
  auto check = [](const std::string& text) {
    LineRest line{reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())};
    if (line.Length > 0 && BeginsLikeNumber(line.Chars[0])) return;
    EXPECT_EQ(ClassifyKeywordLine(line), ClassifiedInTableOrder(line)) << Text(line);
  };
  check("");
  for (char a : alphabet) {
    check(std::string(1, a));
    for (char b : alphabet) {
      check(std::string{a, b});
      for (char c : alphabet) check(std::string{a, b, c});
    }
  }
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) check(std::string{static_cast<char>(a), static_cast<char>(b), 'w'});
  // The lines of a drawing's kinds, with what follows their keyword.
  for (const char* text : {"ci 1 2 3", "hcw 1", "hcd", "hc", "hcx 1", "lg7", "lgn", "pt 1 2", "c2 1", "# x", "#"}) {
    check(text);
  }
  EXPECT_EQ(ClassifyKeywordLine(LineRest{reinterpret_cast<const unsigned char*>("ci 1"), 4}), CodeCircle);
  EXPECT_EQ(ClassifyKeywordLine(LineRest{reinterpret_cast<const unsigned char*>("hcd1"), 4}), CodeHcd);
  EXPECT_EQ(ClassifyKeywordLine(LineRest{reinterpret_cast<const unsigned char*>("hc"), 2}), CodeLine + 1);
}

TEST(StripKeyword, RemovesOnlyTheKeywordLength) {
  LineRest line = Rest("hcd1 2");
  StripKeyword(line, CodeHcd);
  EXPECT_EQ(Text(line), "1 2");
  // "p" is shorter than "pt": the count is cut from 2 to 1, which keeps Length from going
  // negative.
  line = Rest("p");
  StripKeyword(line, CodePoint);
  EXPECT_EQ(line.Length, 0);
  line = Rest("  \t x");
  StripLeadingBlanks(line);
  EXPECT_EQ(Text(line), "\t x");
}

}  // namespace
