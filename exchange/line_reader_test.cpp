#include "exchange/line_reader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/records.h"
#include "exchange/rotation.h"
#include "runtime/text_file.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

namespace {

#ifdef _WIN32
// POSIX's mkdtemp: the six X's at the end become a name not yet taken.
char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0 || _mkdir(pattern) != 0) return nullptr;
  return pattern;
}
#endif

std::string Keyword(int position) {
  const KeywordEntry& k = KeywordTable[position - 1];
  return std::string(reinterpret_cast<const char*>(k.Text), k.Length);
}

TEST(KeywordTable, PositionsAndCodes) {
  const char* const expected[KeywordCount] = {
      "#",  "hq", "hk", "hs", "lg", "ly", "hcw", "hch", "hcd", "hn", "hp", "lt",
      "lc", "pn", "cn", "ci", "ci", "ch", "cv",  "cs",  "cr",  "co", "cp", "ct",
      "ck", "cz", "c2", "pt", "ld", "hq", "he",  "hd",  "h#",  "hz", "lgn", "lyn"};
  for (int position = 1; position <= KeywordCount; ++position) {
    SCOPED_TRACE(position);
    EXPECT_EQ(Keyword(position), expected[position - 1]);
    EXPECT_EQ(KeywordTable[position - 1].Code, position - 2);
  }
  EXPECT_EQ(Keyword(HeaderPosition), "hd");
  EXPECT_EQ(KeywordTable[HeaderPosition - 1].Code, CodeHeader);
}

LineRest Rest(const char* text) {
  return LineRest{reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::char_traits<char>::length(text))};
}

TEST(MatchKeyword, NumberStartSetsTheLineCode) {
  for (const char* text : {"-5 2 3 4", "+1", ".5", "7", "0x"}) {
    SCOPED_TRACE(text);
    int16_t code = CodeComment;
    EXPECT_TRUE(MatchKeyword(Rest(text), code));
    EXPECT_EQ(code, CodeLine);
  }
  int16_t code = 5;
  EXPECT_FALSE(MatchKeyword(Rest(""), code));
  EXPECT_FALSE(MatchKeyword(Rest("hc"), code));  // shorter than "hcw"
  EXPECT_TRUE(MatchKeyword(Rest("hcw"), code));
  EXPECT_EQ(code, 5);
}

TEST(StripKeyword, RemovesOnlyTheKeywordLength) {
  LineRest line = Rest("hcd1 2");
  StripKeyword(line, 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.Chars), line.Length), "1 2");
  line = Rest("p");
  StripKeyword(line, CodePoint);
  EXPECT_EQ(line.Length, 0);
  line = Rest("  \t x");
  StripLeadingBlanks(line);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line.Chars), line.Length), "\t x");
}

// ReadRecord over a real backup file: the code each line receives.
class ReadRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "kvr-line-reader-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/input.txt";
  }
  void TearDown() override {
    CloseFile(InputFile);
    TakeIOError();
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  void Open(const std::string& bytes) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    AssignFile(InputFile, path_.c_str());
    OpenForReading(InputFile);
    ASSERT_EQ(PendingIOError, 0);
  }
  std::string dir_, path_;
};

TEST_F(ReadRecordTest, CodesOfLines) {
  struct Case {
    const char* line;
    int16_t code;
  };
  const std::vector<Case> cases = {
      {"", CodeUnknownLine},        {"    ", CodeUnknownLine},  {"   ci 1 2 3", CodeCircle},
      {"\tci 1 2 3", CodeUnknownLine}, {"HK5", CodeUnknownLine}, {"CI 1 2 3", CodeUnknownLine},
      {"# any text", CodeComment},  {"hq ...", 0},              {"hd", CodeUnknownLine},
      {"he", CodeUnknownLine},      {"hz", CodeUnknownLine},    {"h#", CodeUnknownLine},
      {"-5 2 3 4", CodeLine},       {"+1 2 3 4", CodeLine},     {".5 1 2 3", CodeLine},
      {"7", CodeLine},              {"lgn", 3},                 {"lyn", 4},
      {"hc 1", CodeUnknownLine},    {"h", CodeUnknownLine},     {"ld 1 2 3 4", CodeLine},
      {"ci 1 2 3 4", CodeArc},      {"ci 1 2 3 ", CodeArc},     {"cix", CodeCircle},
      {"pt1 2", CodePoint},         {"c2 1 2 3 4", 25},         {"hcd", 7},
      {"hp 3 1 2", 9},              {"hn", 8},                  {"cz", 24},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\r\n";
  Open(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadRecord();
    EXPECT_EQ(RecordCode, c.code);
  }
  ReadRecord();
  EXPECT_EQ(RecordCode, CodeEndOfInput);
}

// A last line without a line end is read; only then does the end come.
TEST_F(ReadRecordTest, LastLineWithoutLineEnd) {
  Open("pt 1 2\r\npt 3 4");
  ReadRecord();
  EXPECT_EQ(RecordCode, CodePoint);
  ReadRecord();
  EXPECT_EQ(RecordCode, CodePoint);
  ReadRecord();
  EXPECT_EQ(RecordCode, CodeEndOfInput);
}

}  // namespace
