#include "exchange/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exchange/field_reader.h"
#include "exchange/keywords.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace {

// ReadRecord over a real backup file: the code each line receives.
class ReadRecordTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kvrtest::MakeScratchDirectory("kvr-line-reader-");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/input.txt";
  }
  void TearDown() override {
    CloseFile(InputFile);
    TakeIOError();
    if (!dir_.empty()) kvrtest::RemoveTree(dir_);
  }
  void Open(const std::string& bytes) {
    // Binary mode keeps "\r\n" and a missing last line end exactly as the test gives them.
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
  // "hd" and "he" fail because matching stops at CodeLine, 27, before their entries. "lgn" is
  // taken by "lg", and the tab line fails because only character 32 is stripped.
  const std::vector<Case> cases = {
      {"", CodeUnknownLine},        {"    ", CodeUnknownLine},  {"   ci 1 2 3", CodeCircle},
      {"\tci 1 2 3", CodeUnknownLine}, {"HK5", CodeUnknownLine}, {"CI 1 2 3", CodeUnknownLine},
      {"# any text", CodeComment},  {"hq ...", CodeHq},              {"hd", CodeUnknownLine},
      {"he", CodeUnknownLine},      {"hz", CodeUnknownLine},    {"h#", CodeUnknownLine},
      {"-5 2 3 4", CodeLine},       {"+1 2 3 4", CodeLine},     {".5 1 2 3", CodeLine},
      {"7", CodeLine},              {"lgn", CodeLg},                 {"lyn", CodeLy},
      {"hc 1", CodeUnknownLine},    {"h", CodeUnknownLine},     {"ld 1 2 3 4", CodeLine},
      {"ci 1 2 3 4", CodeArc},      {"ci 1 2 3 ", CodeArc},     {"cix", CodeCircle},
      {"pt1 2", CodePoint},         {"c2 1 2 3 4", CodeC2},         {"hcd", CodeHcd},
      {"hp 3 1 2", CodeHp},              {"hn", CodeHn},                  {"cz", CodeCz},
  };
  std::string input;
  for (const Case& c : cases) input += std::string(c.line) + "\r\n";
  Open(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ReadRecord();
    EXPECT_EQ(RecordCode, c.code);
  }
  // The line end after the last case must not count as one more, empty line, which would give
  // CodeUnknownLine here.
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

// Each line's last field is read up to the line's end, whatever the bytes
// after it in the line's storage: a long line leaves digits behind it that
// the next, shorter line must not take for its own; a line of the whole
// capacity (and one cut to it) is read from a copy with room for the end.
TEST_F(ReadRecordTest, LastFieldEndsWithTheLine) {
  const std::string full = "1 2 3" + std::string(255 - 5 - 6, ' ') + "123456";   // 255 characters
  struct Case {
    std::string line;
    const char* fourth;   // the fourth value's text
  };
  const std::vector<Case> cases = {
      {"9 8 7 6543210987", "6543210987"}, {"9 8 7 65", "65"},      {"1.5 2 3 4.25", "4.25"},
      {"1 2 3 4", "4"},                   {full, "123456"},        {full + "789", "123456"},
      {"5 6 7 8.", "8"},                  {"5 6 7 .5", "0.5"},     {"5 6 7", "0"},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\r\n";
  Open(input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 20));
    ReadRecord();
    EXPECT_EQ(RecordCode, CodeLine);
    LineRest fourth{reinterpret_cast<const unsigned char*>(c.fourth), static_cast<int>(std::string(c.fourth).size())};
    Real48 expected;
    ReadFields(fourth, &expected, 1, CallSite::ReadLineRecord);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(RecordValues[4].Bytes[i], expected.Bytes[i]) << i;
  }
}

}  // namespace
