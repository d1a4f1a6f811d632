// How lines are classified and how their fields are read, seen through the
// lines the whole program writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numbers/extended_value.h"
#include "tests/harness.h"

namespace {

struct Row {
  const char* what;
  std::string line;                 // one input line, without its line end
  std::vector<std::string> written; // the lines written for it after "hd"
};

std::string Point(const std::string& x, const std::string& y) { return "pt" + x + " " + y; }
// n times a blank and R(0).
std::string Zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += ' ';
    s += R(0);
  }
  return s;
}

std::string Line4(long long a, long long b, long long c, long long d) {
  return R(a) + " " + R(b) + " " + R(c) + " " + R(d);
}

TEST(Classification, KeywordsAndLineRecords) {
  const std::vector<Row> rows = {
      {"empty line", "", {}},
      {"blanks only", "     ", {}},
      {"leading blanks are ignored", "   ci 1 2 3", {"ci" + R(1) + " " + R(2) + " " + R(3)}},
      {"a leading tab is not a blank", "\tci 1 2 3", {}},
      {"keywords are lower case", "HK5", {}},
      {"upper-case circle", "CI 1 2 3", {}},
      {"hd in the input", "hd", {}},
      {"he", "he 1", {}},
      {"hz", "hz", {}},
      {"h#", "h# x", {}},
      {"hc alone is no keyword", "hc 1", {}},
      {"h alone", "h", {}},
      {"hcx", "hcx 1", {}},
      {"hq with text", "hq anything 1 2", {}},
      {"comment right after the mark", "#pt 1 2", {}},
      {"minus starts a line record", "-5 2 3 4", {Line4(-5, 2, 3, 4)}},
      {"plus starts a line record", "+1 2 3 4", {Line4(1, 2, 3, 4)}},
      {"point starts a line record", ".5 1 2 3",
       {" 5.00000000000000E-0001 " + R(1) + " " + R(2) + " " + R(3)}},
      {"a lone digit", "7", {Line4(7, 0, 0, 0)}},
      {"a digit wins whatever follows", "7pt 1 2", {Line4(0, 1, 2, 0)}},
      {"a sign alone", "-", {Line4(0, 0, 0, 0)}},
      {"lgn is lg", "lgn", {"lg0"}},
      {"lyn is ly", "lyn", {"ly0"}},
      {"lgn with a digit is no one-character form", "lgn5", {"lg0"}},
      {"nothing needs to follow a keyword", "pt1 2", {Point(R(1), R(2))}},
      {"a circle from cix", "cix", {"ci" + R(0) + " " + R(0) + " " + R(0)}},
      {"hcw right after its letters", "hcw1", {"hcw " + R(1) + Zeros(9)}},
      {"pt bare", "pt", {Point(R(0), R(0))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(CrLf({row.line}), row.written);
  }
}

TEST(FieldReading, BlanksNumbersAndMalformedFields) {
  const std::vector<Row> rows = {
      {"many blanks between fields", "pt  1    2", {Point(R(1), R(2))}},
      {"a third field reads 0", "ci  1    2", {"ci" + R(1) + " " + R(2) + " " + R(0)}},
      {"fractions", "pt 1.5 2.5", {Point(" 1.50000000000000E+0000", " 2.50000000000000E+0000")}},
      {"last field", "pt 0 100", {Point(R(0), R(100))}},
      {"exponent and sign", "pt 1e2 -7", {Point(R(100), R(-7))}},
      {"comma is not a separator", "pt 1,5 2", {Point(R(0), R(2))}},
      {"trailing garbage spoils a field", "pt 1.5x 2", {Point(R(0), R(2))}},
      {"letters", "pt abc def", {Point(R(0), R(0))}},
      {"a tab does not separate", "pt 1\t2 3", {Point(R(0), R(3))}},
      {"trailing blank after a field", "pt 3 ", {Point(R(3), R(0))}},
      {"too small stores as 0", "pt 1E-60 1", {Point(R(0), R(1))}},
      {"hexadecimal exponent", "pt 1E$A 1", {Point(" 1.00000000000000E+0010", R(1))}},
      {"exponent out of range", "pt 1E5000 1", {Point(R(0), R(1))}},
      {"point alone", "pt . 5.", {Point(R(0), R(5))}},
      {"sign then blank", "pt - 5", {Point(R(0), R(5))}},
      {"leading zeros", "pt 00012.5000 -.5",
       {Point(" 1.25000000000000E+0001", "-5.00000000000000E-0001")}},
      {"large magnitudes are kept", "pt 1.7E38 -1.7E38",
       {Point(" 1.70000000000002E+0038", "-1.70000000000002E+0038")}},
      // Zero is never written with a minus sign.
      {"negative zero", "pt -0 -0.0", {Point(R(0), R(0))}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(CrLf({row.line}), row.written);
  }
}

// "hp" reads its two values only for an index 0..9; "hn" always reads four.
// A value read is a value that can stop the run.
TEST(FieldReading, DroppedRecordsStillReadTheirFields) {
  ExpectRewrite(CrLf({"hp 10 1E39 1E39", "hp -1 1E39", "hn 1 2 3 4 1E39"}), {});
  RunResult stopped = RunFilter(CrLf({"hp 9 1E39"}));
  EXPECT_EQ(stopped.status, 205);
  EXPECT_TRUE(IsReportLine(stopped.stdoutBytes, 205)) << Visible(stopped.stdoutBytes);
  stopped = RunFilter(CrLf({"hn 1 2 3 1E39"}));
  EXPECT_EQ(stopped.status, 205);
}

// Whole numbers beyond 32 bits cannot be truncated: "hcd" and the index of
// "hp" stop the run (207 with the hardware arithmetic, 205 with software).
TEST(FieldReading, TruncationBeyond32BitsStops) {
  struct Case {
    const char* line;
    const char* env;
    int code;
  };
  // "87=Y" chooses the x87 where the build has one (207) and falls back to
  // the software arithmetic where it has none (205).
  for (const Case& c : {Case{"hcd 1 3E9", "87=Y", KVR_HAVE_X87 ? 207 : 205}, Case{"hcd 1 3E9", "87=N", 205},
                        Case{"hp 3E9 1 2", "87=N", 205}, Case{"hcd -2147483648.9", "87=N", 0}}) {
    SCOPED_TRACE(std::string(c.line) + " " + c.env);
    RunOptions options;
    options.input = CrLf({c.line});
    options.env = {c.env};
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.status, c.code);
    if (c.code != 0) {
      EXPECT_TRUE(IsReportLine(r.stdoutBytes, c.code)) << Visible(r.stdoutBytes);
    }
  }
}

}  // namespace
