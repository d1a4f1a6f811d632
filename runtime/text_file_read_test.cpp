// Text files, the reading side (runtime/text_file_read.cpp): the byte rules
// of the lines, the blocks read, and the codes of a read that fails.
#include "runtime/text_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/runtime_test_util.h"
#include "runtime/text_file_test_util.h"
#include "tests/support/splitmix64.h"

namespace {

using kvrtest::ReadAllLines;
using kvrtest::Repeat;
using kvrtest::Text;
using kvrtest::TextFileTest;
using kvrtest::Visible;
using kvrtest::WriteFileBytes;

std::string Describe(const std::vector<std::string>& lines) {
  std::string out = "[";
  for (const std::string& line : lines) {
    out += '"';
    out += Visible(line);
    out += "\" ";
  }
  out += ']';
  return out;
}

struct LineCase {
  const char* What;
  std::string Input;
  std::vector<std::string> Lines;
};

TEST_F(TextFileTest, ReadLineSplitsInputByTheByteRules) {
  const std::string x255 = Repeat('x', 255);
  const std::string y127 = Repeat('y', 127);
  const LineCase cases[] = {
      {"empty input", "", {}},
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"lone CR and no final line end", "A\rB", {"A", "B"}},
      {"CR CR LF: an empty line between", "A\r\r\nB", {"A", "", "B"}},
      {"lone LF is line text", "A\nB\r\n", {"A\nB"}},
      {"LF after CR LF starts the next line's text", "A\r\n\nB", {"A", "\nB"}},
      {"lone LF as the whole input", "\n", {"\n"}},
      {"only a line end", "\r\n", {""}},
      {"Ctrl-Z after a line end ends the input", std::string("A\r\n\x1A" "B", 5), {"A"}},
      {"Ctrl-Z in the middle of a line", std::string("AB\x1A" "CD\r\n", 7), {"AB"}},
      {"Ctrl-Z directly after CR", std::string("A\r\x1A\nB", 5), {"A"}},
      {"Ctrl-Z first", std::string("\x1A" "A\r\n", 4), {}},
      {"line of 255 characters", x255 + "\r\nB", {x255, "B"}},
      {"line of 300 characters is cut, its rest dropped",
       Repeat('x', 255) + Repeat('z', 45) + "\r\nB", {x255, "B"}},
      {"line of 256 characters and a lone CR", x255 + "z\rB", {x255, "B"}},
      {"Ctrl-Z in the dropped rest", x255 + "zz\x1Azz\r\nB", {x255}},
      {"255 characters then Ctrl-Z", x255 + "\x1A", {x255}},
      {"NUL, TAB and high bytes are text",
       std::string("\0\t\x80\xFF\x82\xA0\r\n", 8), {std::string("\0\t\x80\xFF\x82\xA0", 6)}},
      {"CR at the end of a block, LF in the next", y127 + "\r\nB", {y127, "B"}},
      {"line end split after a full block", Repeat('y', 128) + "\r\nB", {Repeat('y', 128), "B"}},
      {"line spanning three blocks", Repeat('w', 250) + "\r", {Repeat('w', 250)}},
      {"last line without a line end", "A\r\nlast", {"A", "last"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.What);
    PendingIOError = 0;
    WriteFileBytes("in.txt", c.Input);
    AssignFile(f, "in.txt");
    OpenForReading(f);
    ASSERT_EQ(PendingIOError, 0);
    std::vector<std::string> lines = ReadAllLines(f);
    EXPECT_EQ(PendingIOError, 0);
    EXPECT_EQ(lines, c.Lines) << "input \"" << Visible(c.Input) << "\" gave " << Describe(lines);
    EXPECT_TRUE(AtEndOfInput(f)) << "the end stays the end";
    CloseFile(f);
  }
}

TEST_F(TextFileTest, ReadLineAtASmallerMaximum) {
  const LineCase cases[] = {
      {"cut, rest and line end dropped", "ABCDE\r\nF", {"ABC", "F"}},
      {"exactly the maximum, line end still taken", "ABC\r\nF", {"ABC", "F"}},
      {"maximum reached just before a lone CR", "ABC\rF", {"ABC", "F"}},
      {"maximum reached just before Ctrl-Z", "ABC\x1A" "F", {"ABC"}},
      {"a lone LF counts as a character", "A\nBCD\r\n", {"A\nB"}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes("in.txt", c.Input);
    AssignFile(f, "in.txt");
    OpenForReading(f);
    std::vector<std::string> lines = ReadAllLines(f, 3);
    EXPECT_EQ(lines, c.Lines) << Describe(lines);
    CloseFile(f);
  }
}

TEST_F(TextFileTest, AtEndOfInputConsumesNothing) {
  WriteFileBytes("in.txt", "AB\r\n");
  AssignFile(f, "in.txt");
  OpenForReading(f);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(AtEndOfInput(f));
  TextString line;
  ReadLine(f, 255, line);
  EXPECT_EQ(Text(line), "AB");
  EXPECT_TRUE(AtEndOfInput(f));
  ReadLine(f, 255, line);
  EXPECT_EQ(line.Length, 0);
  EXPECT_EQ(PendingIOError, 0);
}

// One read per 128-byte block, and nothing behind a Ctrl-Z is ever read.
// Where the file position of a handle stands.
long HandlePosition(intptr_t handle) {
#ifdef _WIN32
  LARGE_INTEGER zero = {}, position = {};
  if (!SetFilePointerEx(reinterpret_cast<HANDLE>(handle), zero, &position, FILE_CURRENT)) return -1;
  return static_cast<long>(position.QuadPart);
#else
  return static_cast<long>(lseek(static_cast<int>(handle), 0, SEEK_CUR));
#endif
}

TEST_F(TextFileTest, ReadsWholeBlocksAndStopsAtCtrlZ) {
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "line" + std::to_string(i % 10) + "\r\n";  // 7 bytes each
  WriteFileBytes("in.txt", lines);
  AssignFile(f, "in.txt");
  OpenForReading(f);
  TextString line;
  ReadLine(f, 255, line);
  EXPECT_EQ(HandlePosition(f.Handle), 128);
  for (int i = 1; i < 19; ++i) ReadLine(f, 255, line);  // up to byte 133
  EXPECT_EQ(HandlePosition(f.Handle), 256);
  CloseFile(f);

  WriteFileBytes("z.txt", "A\r\n\x1A" + Repeat('B', 1000));
  AssignFile(f, "z.txt");
  OpenForReading(f);
  EXPECT_EQ(ReadAllLines(f), std::vector<std::string>{"A"});
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(AtEndOfInput(f));
    ReadLine(f, 255, line);
  }
  EXPECT_EQ(HandlePosition(f.Handle), 128);
}

// The byte rules one byte at a time: the lines ReadAllLines gives for input
// at this maximum, and how many bytes of input they take.
std::vector<std::string> LinesByTheRules(const std::string& input, int maximum, size_t* taken) {
  std::vector<std::string> lines;
  size_t at = 0;
  auto next = [&]() -> int { return at < input.size() && input[at] != '\x1A' ? static_cast<unsigned char>(input[at]) : -1; };
  while (next() != -1) {
    std::string text;
    while (static_cast<int>(text.size()) < maximum && next() != -1 && next() != '\r') text += input[at++];
    while (next() != -1) {
      if (input[at++] == '\r') {
        if (next() == '\n') ++at;
        break;
      }
    }
    lines.push_back(text);
  }
  *taken = at;
  return lines;
}

// Lines of every length, with CRs, LFs and Ctrl-Zs anywhere, so that the
// line ends, the cuts and the Ctrl-Zs fall at every place of a block and
// across its end: the lines read and the bytes taken are those of the byte
// rules taken one by one.
TEST_F(TextFileTest, ReadLineMatchesTheByteRulesOnRandomInput) {
  kvrtest::SplitMix64 random{23};
  for (int round = 0; round < 300; ++round) {
    std::string input;
    int lines = 1 + random.Below(12);
    for (int i = 0; i < lines; ++i) {
      int length = random.Below(4) == 0 ? random.Below(300) : random.Below(40);
      for (int k = 0; k < length; ++k) input += random.Below(30) == 0 ? '\n' : static_cast<char>('a' + k % 26);
      switch (random.Below(8)) {
        case 0: input += '\r'; break;
        case 1: input += "\r\r\n"; break;
        default: input += "\r\n"; break;
      }
    }
    // A last line without a line end that runs to a block's end: the end of
    // the data where a line crosses into the next block.
    if (random.Below(6) == 0) input += Repeat('e', 1 + static_cast<int>(127 - input.size() % 128));
    // A Ctrl-Z anywhere, or in the first bytes of a block.
    if (random.Below(3) == 0) {
      size_t at = static_cast<size_t>(random.Below(static_cast<int>(input.size()) + 1));
      if (random.Below(2) == 0) at = std::min(input.size(), at / 128 * 128 + static_cast<size_t>(random.Below(3)));
      input.insert(at, 1, '\x1A');
    }
    int maximum = random.Below(5) == 0 ? 1 + random.Below(60) : 255;
    SCOPED_TRACE(Visible(input) + " at maximum " + std::to_string(maximum));
    size_t taken = 0;
    std::vector<std::string> expected = LinesByTheRules(input, maximum, &taken);
    WriteFileBytes("in.txt", input);
    AssignFile(f, "in.txt");
    OpenForReading(f);
    std::vector<std::string> got;
    TextString line;
    while (!AtEndOfInput(f) && PendingIOError == 0 && got.size() <= expected.size()) {
      ReadLine(f, maximum, line);
      got.push_back(Text(line));
    }
    ASSERT_EQ(PendingIOError, 0);
    EXPECT_EQ(got, expected) << Describe(got);
    // The blocks read: up to the one that holds the first byte not taken,
    // which the end test looks at, and none after it.
    size_t blocks = (taken + (taken < input.size() ? 1 : 0) + 127) / 128;
    EXPECT_EQ(HandlePosition(f.Handle), static_cast<long>(std::min(blocks * 128, input.size())));
    CloseFile(f);
  }
}

// A line that runs to the end of a block whose next block cannot be read:
// the text up to the block's end, and the read's code; the same when the
// block ends with the line's CR and the look for its LF fails.
TEST_F(TextFileTest, ReadLineAcrossABlockEndKeepsTheReadsAndCodes) {
  struct Case {
    const char* What;
    std::string Input;
    std::string Line;
  } cases[] = {
      {"text to the block's end", "A\r\n" + Repeat('x', 125) + "yz\r\n", Repeat('x', 125)},
      {"only the line end in the next block", "A\r\n" + Repeat('x', 125) + "\r\n", Repeat('x', 125)},
      {"the CR as the block's last byte", "A\r\n" + Repeat('x', 124) + "\r\n", Repeat('x', 124)},
      {"a line of two blocks", "A\r\n" + Repeat('x', 125) + Repeat('w', 128) + "\r\n", Repeat('x', 125)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    WriteFileBytes("in.txt", c.Input);
    AssignFile(f, "in.txt");
    OpenForReading(f);
    TextString line;
    ReadLine(f, 255, line);
    ASSERT_EQ(Text(line), "A");
    intptr_t handle = f.Handle;
    f.Handle = 999;
    ReadLine(f, 255, line);
    EXPECT_EQ(Text(line), c.Line);
    EXPECT_EQ(TakeIOError(), 6);
    EXPECT_EQ(f.BufferPos, f.BufferEnd);
    f.Handle = handle;
    EXPECT_EQ(HandlePosition(f.Handle), 128) << "no block after the one that failed is read";
    CloseFile(f);
  }
}

}  // namespace
