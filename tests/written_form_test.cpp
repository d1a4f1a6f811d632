// The written form of every record kind, through the whole program.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/support/files.h"

namespace {

struct Row {
  const char* what;
  std::string line;                 // one input line, without its line end
  std::vector<std::string> written; // the lines written for it after "hd"
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// " " + R(v) for each value: the form of "hs", "hcw", "hch" and "hcd".
std::string Spaced(const std::vector<long long>& values) {
  std::string out;
  for (long long v : values) {
    out += ' ';
    out += R(v);
  }
  return out;
}

// R(v1) " " R(v2) ...: circles, points, text and line records.
std::string Joined(const std::vector<long long>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += R(values[i]);
  }
  return out;
}

const std::string Zeros14 = Repeat(" " + R(0), 14);

const std::vector<Row>& RecordRows() {
  static const std::vector<Row> rows = {
      // Single values after "hk": the keyword, two blanks, the number.
      {"hk one character", "hk5", {"hk  5.00000000000000E+0000"}},
      {"hk letter form", "hkb", {"hk " + R(11)}},
      {"hk longer than the one-character form", "hk 5", {"hk " + R(0)}},

      {"hs two of sixteen", "hs 1 2", {"hs" + Spaced({1, 2}) + Zeros14}},
      {"hs sixteen, extra ignored", "hs 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17",
       {"hs" + Spaced({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}},
      {"hs negative and fraction", "hs -1 0.5",
       {"hs -1.00000000000000E+0000  5.00000000000000E-0001" + Zeros14}},

      {"lg letter", "lgc", {"lgc"}},
      {"lg digit", "lg7", {"lg7"}},
      {"lg f", "lgf", {"lgf"}},
      {"lg a", "lga", {"lga"}},
      {"lg upper case letter", "lgF", {"lg0"}},
      {"lg point", "lg.", {"lg0"}},
      {"lg blank after keyword", "lg 7", {"lg0"}},
      {"lg two digits", "lg12", {"lg0"}},
      {"lg bare", "lg", {"lg0"}},
      {"lg blank at the end", "lg7 ", {"lg0"}},
      {"ly letter", "lyd", {"lyd"}},
      {"ly digit", "ly3", {"ly3"}},

      {"hcw", "hcw 1 2 3 4 5 6 7 8 9 10", {"hcw" + Spaced({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}},
      {"hch short", "hch 9", {"hch" + Spaced({9, 0, 0, 0, 0, 0, 0, 0, 0, 0})}},
      {"hcd truncated toward zero", "hcd 1.9 -1.9", {"hcd" + Spaced({1, -1, 0, 0, 0, 0, 0, 0, 0, 0})}},

      // No letter form when written: 12 is "12".
      {"lt letter", "ltc", {"lt12"}},
      {"lt digit", "lt5", {"lt5"}},
      {"lc", "lcf", {"lc15"}},
      {"pn", "pn0", {"pn0"}},
      {"cn", "cn 3", {"cn0"}},

      {"ci circle", "ci 1 2 3",
       {"ci 1.00000000000000E+0000  2.00000000000000E+0000  3.00000000000000E+0000"}},
      {"ci negative first value follows the keyword", "ci -1 2 3", {"ci" + Joined({-1, 2, 3})}},
      {"ci arc from a fourth value", "ci 1 2 3 4", {"ci" + Joined({1, 2, 3, 4, 0, 0, 0})}},
      {"ci arc from a single trailing blank", "ci 1 2 3 ", {"ci" + Joined({1, 2, 3, 0, 0, 0, 0})}},
      {"ci arc of seven", "ci 1 2 3 4 5 6 7 8", {"ci" + Joined({1, 2, 3, 4, 5, 6, 7})}},
      {"ci short circle", "ci 1 2", {"ci" + Joined({1, 2, 0})}},

      {"cs quoted text keeps the closing quote", "cs 1 2 3 4 \"abc\"",
       {"cs" + Joined({1, 2, 3, 4}) + " \"abc\""}},
      {"cs unquoted text keeps its blank", "cs 1 2 3 4 abc", {"cs" + Joined({1, 2, 3, 4}) + " \" abc"}},
      {"cs no text", "cs 1 2 3 4", {"cs" + Joined({1, 2, 3, 4}) + " \""}},
      {"cs text before the quote is dropped", "cs 1 2 3 4 xy\"z w",
       {"cs" + Joined({1, 2, 3, 4}) + " \"z w"}},
      {"cs fewer than four numbers loses the text", "cs 1 2 \"abc\"",
       {"cs" + Joined({1, 2, 0, 0}) + " \""}},
      {"ch", "ch 1 2 3 4 \"t\"", {"ch" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"cv", "cv 1 2 3 4 \"t\"", {"cv" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"cr", "cr 1 2 3 4 \"t\"", {"cr" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"co", "co 1 2 3 4 \"t\"", {"co" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"cp", "cp 1 2 3 4 \"t\"", {"cp" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"ct", "ct 1 2 3 4 \"t\"", {"ct" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"ck", "ck 1 2 3 4 \"t\"", {"ck" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"cz", "cz 1 2 3 4 \"t\"", {"cz" + Joined({1, 2, 3, 4}) + " \"t\""}},
      {"c2", "c2 1 2 3 4 \"t\"", {"c2" + Joined({1, 2, 3, 4}) + " \"t\""}},

      {"pt", "pt 1 2", {"pt 1.00000000000000E+0000  2.00000000000000E+0000"}},
      {"pt negative", "pt -1 2", {"pt-1.00000000000000E+0000  2.00000000000000E+0000"}},

      {"line record", "5 6 7 8", {Joined({5, 6, 7, 8})}},
      {"line record short", "5", {Joined({5, 0, 0, 0})}},
      {"line record extra ignored", "1 2 3 4 5", {Joined({1, 2, 3, 4})}},
      // "ld" loses its keyword and keeps all four numbers.
      {"ld", "ld 1 2 3 4", {Joined({1, 2, 3, 4})}},
      {"ld without blank", "ld1 2 3 4", {Joined({1, 2, 3, 4})}},

      {"hn dropped", "hn 1 2 3 4", {}},
      {"hp dropped", "hp 3 1 2", {}},
      {"hq dropped", "hq", {}},
      {"comment dropped", "# note", {}},
  };
  return rows;
}

TEST(WrittenForm, EveryRecordKind) {
  for (const Row& row : RecordRows()) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(CrLf({row.line}), row.written);
  }
}

// The software arithmetic writes the same bytes as the hardware.
TEST(WrittenForm, EveryRecordKindWithSoftwareArithmetic) {
  RunOptions software;
  software.env = {"87=N"};
  for (const Row& row : RecordRows()) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(CrLf({row.line}), row.written, software);
  }
}

TEST(WrittenForm, NonWholeValues) {
  ExpectRewrite(CrLf({"pt 0.4 -0.4", "pt 0.1 123.456", "pt 1e-5 -1e-10"}),
                {"pt 4.00000000000091E-0001 -4.00000000000091E-0001",
                 "pt 1.00000000000023E-0001  1.23456000000006E+0002",
                 "pt 9.99999999999612E-0006 -1.00000000000008E-0010"});
}

// A text record's written line may exceed 255 characters: four fields, the
// separators and the whole text.
TEST(WrittenForm, LongTextLine) {
  std::string text(200, 'x');
  ExpectRewrite(CrLf({"cs 1 2 3 4 \"" + text}), {"cs" + Joined({1, 2, 3, 4}) + " \"" + text});
}

TEST(WrittenForm, RecordsKeepTheirOrderAndOnlyDroppedLinesGoMissing) {
  ExpectRewrite(CrLf({"# drawing", "hk1", "pt 1 2", "hq", "lg3", "hn 1 2 3 4", "5 6 7 8", "zz",
                      "ci 1 2 3 4"}),
                {"hk " + R(1), "pt" + Joined({1, 2}), "lg3", Joined({5, 6, 7, 8}),
                 "ci" + Joined({1, 2, 3, 4, 0, 0, 0})});
}

// "hd" in the input is not recognised: the only "hd" is the one written first.
TEST(WrittenForm, OnlyOneHeaderLine) {
  ExpectRewrite(CrLf({"hd", "pt 1 2", "hd"}), {"pt" + Joined({1, 2})});
}

// The path of one circle: the scale of its group decides whether it stays a
// circle. Before any "hs" the scales are 0 and every circle stays.
TEST(WrittenForm, SmallCircleBecomesPoint) {
  ExpectRewrite(CrLf({"ci 10 20 0.3", "hs 1", "lg0", "ci 10 20 0.3", "ci 10 20 0.5",
                      "ci 10 20 0.3 0"}),
                {"ci 1.00000000000000E+0001  2.00000000000000E+0001  3.00000000000182E-0001",
                 "hs" + Spaced({1}) + Repeat(" " + R(0), 15), "lg0",
                 "pt 1.00000000000000E+0001  2.00000000000000E+0001",
                 "ci" + Joined({10, 20}) + "  5.00000000000000E-0001",
                 "ci" + Joined({10, 20}) + "  3.00000000000182E-0001" + Repeat(" " + R(0), 4)});
}

}  // namespace

namespace {

// The sample drawing of examples/: every record kind, and a normal run.
TEST(WrittenForm, SampleDrawing) {
  std::string path = std::string(KVR_SOURCE_DIR) + "/examples/sample.txt";
  std::string input;
  ASSERT_TRUE(kvrtest::ReadWholeFile(path, input)) << path;

  RunResult r = RunFilter(input);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutBytes, "");
  ASSERT_EQ(r.files.size(), 1u);
  const std::string& out = r.files["kvr_temp.txt"];
  // Every input line ends with CR LF; five are dropped ("#", "hq", "hn",
  // "hp" and an unrecognised line) and "hd" comes first.
  auto count = [](const std::string& s) {
    size_t n = 0;
    for (size_t i = s.find("\r\n"); i != std::string::npos; i = s.find("\r\n", i + 2)) ++n;
    return n;
  };
  EXPECT_EQ(count(out), count(input) - 5 + 1);
  EXPECT_EQ(out.compare(0, 4, "hd\r\n"), 0);
  // The circle of radius 0.7 in group 2 (scale 2) becomes a point; the one
  // of radius 0.3 in group 11 (scale 0) stays a circle.
  EXPECT_NE(out.find("\r\npt" + R(20) + " " + R(38) + "\r\n"), std::string::npos);
  EXPECT_NE(out.find("\r\nci" + R(32) + " " + R(20) + "  3.00000000000182E-0001\r\n"), std::string::npos);
}

}  // namespace
