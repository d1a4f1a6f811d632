/*
 * Checks the keyword table and the small functions that take a keyword off a line. The named codes
 * are compared with table positions first, since the other tests use those names to pick entries.
 * The matching tests then run on lines built from literals or from the table's own keywords, and
 * the index by first byte is held against MatchKeyword for all 256 bytes. No file is opened and
 * RecordCode is not touched.
 */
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

// Every line, whatever its first byte, is classified from the first code
// whose keyword could match it: the codes skipped all fail MatchKeyword.
TEST(FirstCandidateFor, NoCodeBeforeItMatchesAnyLineBeginningWithTheByte) {
  for (int c = 0; c < 256; ++c) {
    int16_t first = FirstCandidateFor(static_cast<unsigned char>(c));
    ASSERT_GE(first, CodeComment);
    ASSERT_LE(first, CodeLine + 1);
    // Runs zero times for the start of a number, where first is CodeComment. For 'l' it tries
    // codes -1 to 2, with lines such as "lq" against "hq".
    for (int16_t code = CodeComment; code < first; ++code) {
      // The keyword itself, with the byte in front: the longest line that
      // could match, and one that does when the first letters agree.
      const KeywordEntry& k = KeywordOfCode(code);
      std::string line(reinterpret_cast<const char*>(k.Text), k.Length);
      line[0] = static_cast<char>(c);
      int16_t matched = code;
      LineRest rest{reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size())};
      EXPECT_FALSE(MatchKeyword(rest, matched)) << c << " " << code;
    }
    // A first of CodeLine + 1 means that no keyword begins with the byte, so there is no entry to
    // try.
    if (first <= CodeLine) {
      const KeywordEntry& k = KeywordOfCode(first);
      std::string line(reinterpret_cast<const char*>(k.Text), k.Length);
      line[0] = static_cast<char>(c);
      int16_t matched = first;
      LineRest rest{reinterpret_cast<const unsigned char*>(line.data()), static_cast<int>(line.size())};
      EXPECT_TRUE(MatchKeyword(rest, matched)) << c << " " << first;
    }
  }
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
