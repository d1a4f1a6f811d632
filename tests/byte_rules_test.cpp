// Line ends, the end-of-input byte, the line length limit and arbitrary
// bytes, through the whole program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using namespace std::string_literals;  // "\0" inside literals

struct Row {
  const char* what;
  std::string input;                // the whole input file
  // An empty list means that nothing is expected after "hd".
  std::vector<std::string> written; // the lines written after "hd"
};

// The output line expected for a point. A coordinate that is missing or cannot be read comes out
// as 0, so Point(1, 0) stands for a lost second value.
std::string Point(long long x, long long y) { return "pt" + R(x) + " " + R(y); }
// The closing quote is left to the caller: a text cut by the length limit ends without one, while
// a complete text brings its own, as in Text(bytes + "\"").
std::string Text(const std::string& text) {
  return "cs" + R(1) + " " + R(2) + " " + R(3) + " " + R(4) + " \"" + text;
}

// LF neither ends a line nor separates fields. In "pt 1 2\npt 3 4\n" the second field is "2\npt",
// which is no number and gives 0, and the fields after it are not used, hence Point(1, 0).
TEST(ByteRules, LineEnds) {
  const std::vector<Row> rows = {
      {"CR LF", "pt 1 2\r\npt 3 4\r\n", {Point(1, 2), Point(3, 4)}},
      {"lone CR", "pt 1 2\rpt 3 4\r", {Point(1, 2), Point(3, 4)}},
      {"no final line end", "pt 1 2\r\npt 3 4", {Point(1, 2), Point(3, 4)}},
      {"CR CR LF is an empty line between", "pt 1 2\r\r\npt 3 4", {Point(1, 2), Point(3, 4)}},
      // A lone LF is line text: it sticks to the field it touches.
      {"lone LF inside a field", "pt 1\n2 3\r\n", {Point(0, 3)}},
      {"LF-only line ends make one line", "pt 1 2\npt 3 4\n", {Point(1, 0)}},
      {"LF before the CR", "pt 1 2\n\rpt 3 4", {Point(1, 0), Point(3, 4)}},
      {"only line ends", "\r\n\r\n\r", {}},
      {"empty input", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(row.input, row.written);
  }
}

// The line begun before the byte still counts: "pt 3" gives Point(3, 0), its second value standing
// behind the end.
TEST(ByteRules, CtrlZEndsTheInput) {
  const std::vector<Row> rows = {
      {"in the middle of a line", "pt 1 2\r\npt 3\x1a 4\r\npt 5 6\r\n", {Point(1, 2), Point(3, 0)}},
      {"at the start of a line", "pt 1 2\r\n\x1apt 3 4\r\n", {Point(1, 2)}},
      {"after the last line end", "pt 1 2\r\n\x1a", {Point(1, 2)}},
      {"as the only byte", "\x1a", {}},
      {"right after a CR", "pt 1 2\r\x1a\npt 3 4\r\n", {Point(1, 2)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(row.input, row.written);
  }
}

// The line end is not counted, so 12 + 243 = 255 characters fit whole. "pt 5" and 251 blanks also
// fill the 255, which makes the 7 character 256 and the value 0.
TEST(ByteRules, LinesAreCutAt255Characters) {
  const std::string head = "cs 1 2 3 4 \"";  // 12 characters before the text
  const std::string text243(243, 'x');
  const std::vector<Row> rows = {
      {"exactly 255", head + text243 + "\r\npt 1 2\r\n", {Text(text243), Point(1, 2)}},
      {"300: the rest and its line end are dropped", head + text243 + std::string(45, 'y') +
                                                         "\r\npt 1 2\r\n",
       {Text(text243), Point(1, 2)}},
      {"cut before a lone CR", head + text243 + "zz\rpt 1 2", {Text(text243), Point(1, 2)}},
      // Without the cut the second value would be 7.
      {"a field beyond the cut is lost", "pt 5" + std::string(251, ' ') + "7\r\n", {Point(5, 0)}},
      {"the keyword of a long line still counts", "pt 5 6" + std::string(300, ' ') + "\r\n",
       {Point(5, 6)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(row.input, row.written);
  }
}

TEST(ByteRules, HighBytesAndNulAreOrdinaryText) {
  // The s suffix keeps the NUL and what follows it; a plain literal would end after two bytes.
  const std::string bytes = "\x82\xa0\x00\xff\x1b\x7f\t"s;
  // With a NUL or high byte in front, the line no longer starts with "pt" and nothing is written
  // for it.
  const std::vector<Row> rows = {
      {"copied as they are in a text", "cs 1 2 3 4 \"" + bytes + "\"\r\n", {Text(bytes + "\"")}},
      {"NUL at the start of a line", "\0pt 1 2\r\n"s, {}},
      {"high byte at the start of a line", "\xa0pt 1 2\r\n", {}},
      {"NUL inside a field", "pt 1\0 2\r\n"s, {Point(0, 2)}},
      {"double-byte text", "ch 1 2 3 4 \"\x93\xfa\x96\x7b\"\r\n",
       {"ch" + R(1) + " " + R(2) + " " + R(3) + " " + R(4) + " \"\x93\xfa\x96\x7b\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ExpectRewrite(row.input, row.written);
  }
}

}  // namespace
