// Text files: the byte rules of reading, the block rules of writing, the
// state tests and the pending-error rule.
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
#include "tests/support/splitmix64.h"

namespace {

using kvrtest::FileSize;
using kvrtest::ReadFileBytes;
using kvrtest::Visible;
using kvrtest::WriteFileBytes;

class TextFileTest : public kvrtest::ScratchTest {
 protected:
  TextFile f = {};
};

template <int N>
std::string Text(const FixedString<N>& s) { return std::string(reinterpret_cast<const char*>(s.Chars), s.Length); }

void Write(TextFile& f, const std::string& text) {
  WriteText(f, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

// Every line up to the end of the input, as the line reader takes them:
// end test, then one line.
std::vector<std::string> ReadAllLines(TextFile& f, int maximum = 255) {
  std::vector<std::string> lines;
  TextString line;
  for (int guard = 0; guard < 50 && !AtEndOfInput(f) && PendingIOError == 0; ++guard) {
    ReadLine(f, maximum, line);
    lines.push_back(Text(line));
  }
  return lines;
}

std::string Repeat(char c, int n) { return std::string(static_cast<size_t>(n), c); }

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

// ---------------------------------------------------------------- reading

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

// ---------------------------------------------------------------- writing

TEST_F(TextFileTest, OutputReachesTheFileOnlyInBlocksAndAtClose) {
  AssignFile(f, "out.txt");
  CreateForWriting(f);
  ASSERT_EQ(PendingIOError, 0);
  EXPECT_FALSE(f.IsDevice);
  for (int i = 0; i < 10; ++i) {  // 100 bytes with line ends
    Write(f, "12345678");
    WriteLineEnd(f);
  }
  EndWrite(f);
  EXPECT_EQ(FileSize("out.txt"), 0) << "line ends and EndWrite never write to a disk file";
  CloseFile(f);
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(FileSize("out.txt"), 100);
  EXPECT_EQ(f.State, FileState::Closed);

  AssignFile(f, "block.txt");
  CreateForWriting(f);
  Write(f, Repeat('a', 127));
  EXPECT_EQ(FileSize("block.txt"), 0);
  WriteChar(f, 'b');
  EXPECT_EQ(FileSize("block.txt"), 128) << "the 128th byte writes the block at once";
  EXPECT_EQ(f.BufferPos, 0);
  CloseFile(f);
  EXPECT_EQ(ReadFileBytes("block.txt"), Repeat('a', 127) + "b");

  AssignFile(f, "long.txt");
  CreateForWriting(f);
  Write(f, Repeat('c', 255));
  Write(f, Repeat('d', 45));
  EXPECT_EQ(FileSize("long.txt"), 256);
  CloseFile(f);
  EXPECT_EQ(ReadFileBytes("long.txt"), Repeat('c', 255) + Repeat('d', 45));
}

// WriteTextAndLineEnd against WriteText and WriteLineEnd, from every place
// in the block and with texts up to past a whole block: the same file bytes
// at each step (blocks out at the same moments), the same buffer and, on a
// handle whose block writes fail, the same code and the same rest left in
// the emptied buffer.
TEST_F(TextFileTest, TextAndLineEndAsOneWriteIsBothWrites) {
  for (int before : {0, 1, 60, 93, 125, 126, 127}) {
    for (int length : {0, 1, 2, 3, 31, 32, 33, 64, 65, 95, 126, 127, 128, 200}) {
      SCOPED_TRACE("after " + std::to_string(before) + " bytes, a text of " + std::to_string(length));
      const std::string text = Repeat('t', length);
      TextFile both = {};
      AssignFile(both, "both.txt");
      CreateForWriting(both);
      AssignFile(f, "one.txt");
      CreateForWriting(f);
      for (int step = 0; step < 3; ++step) {
        Write(both, Repeat('p', before));
        Write(both, text);
        WriteLineEnd(both);
        Write(f, Repeat('p', before));
        WriteTextAndLineEnd(f, reinterpret_cast<const unsigned char*>(text.data()), length);
        ASSERT_EQ(PendingIOError, 0);
        EXPECT_EQ(ReadFileBytes("one.txt"), ReadFileBytes("both.txt"));
        EXPECT_EQ(f.BufferPos, both.BufferPos);
      }
      CloseFile(both);
      CloseFile(f);
      EXPECT_EQ(ReadFileBytes("one.txt"), ReadFileBytes("both.txt"));

      TextFile badBoth = {};
      TextFile bad = {};
      for (TextFile* b : {&badBoth, &bad}) {
        AssignFile(*b, "x");
        b->State = FileState::Writing;
        b->Handle = 999;
        b->BufferPos = static_cast<uint16_t>(before);
      }
      Write(badBoth, text);
      WriteLineEnd(badBoth);
      uint16_t expected = TakeIOError();
      WriteTextAndLineEnd(bad, reinterpret_cast<const unsigned char*>(text.data()), length);
      EXPECT_EQ(TakeIOError(), expected);
      EXPECT_EQ(bad.BufferPos, badBoth.BufferPos);
    }
  }
}

TEST_F(TextFileTest, CreateTruncatesAnExistingFile) {
  WriteFileBytes("out.txt", "old contents");
  AssignFile(f, "out.txt");
  CreateForWriting(f);
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(FileSize("out.txt"), 0);
  WriteChar(f, 'n');
  CloseFile(f);
  EXPECT_EQ(ReadFileBytes("out.txt"), "n");
}

TEST_F(TextFileTest, CharacterDeviceIsWrittenAtEachStatementEnd) {
  AssignFile(f, "/dev/null");
  CreateForWriting(f);
  ASSERT_EQ(PendingIOError, 0);
  EXPECT_TRUE(f.IsDevice);
  Write(f, "part");
  EXPECT_EQ(f.BufferPos, 4);
  EndWrite(f);
  EXPECT_EQ(f.BufferPos, 0);
  Write(f, "line");
  WriteLineEnd(f);
  EXPECT_EQ(f.BufferPos, 0);
  CloseFile(f);
  EXPECT_EQ(PendingIOError, 0) << "closing a device that cannot be synchronised is no error";
}

TEST_F(TextFileTest, OpeningAnOpenObjectClosesItFirst) {
  AssignFile(f, "data.txt");
  CreateForWriting(f);
  Write(f, "kept");
  OpenForReading(f);  // writes out "kept", closes, then opens the same name
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(f.State, FileState::Reading);
  EXPECT_EQ(ReadAllLines(f), std::vector<std::string>{"kept"});
}

TEST_F(TextFileTest, NamesAreCutAt79Characters) {
  const std::string name = Repeat('n', 100);
  AssignFile(f, name.c_str());
  EXPECT_EQ(f.Name.Length, 79);
  CreateForWriting(f);
  CloseFile(f);
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_TRUE(kvrtest::Exists(Repeat('n', 79).c_str()));

  RenameFile(f, (Repeat('m', 79) + "tail").c_str());
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(Text(f.Name).size(), 79u);
  EXPECT_TRUE(kvrtest::Exists(Repeat('m', 79).c_str()));
}

// ------------------------------------------------ states and pending codes

TEST_F(TextFileTest, StateTests) {
  TextString line;
  WriteFileBytes("in.txt", "A\r\n");

  // Unbound: opens give 102 and leave it Unbound.
  OpenForReading(f);
  EXPECT_EQ(TakeIOError(), 102);
  EXPECT_EQ(f.State, FileState::Unbound);
  CreateForWriting(f);
  EXPECT_EQ(TakeIOError(), 102);
  EXPECT_EQ(f.State, FileState::Unbound);
  CloseFile(f);
  EXPECT_EQ(TakeIOError(), 103);

  // Writes when not Writing: 105, nothing written, rest of the statement skipped.
  AssignFile(f, "in.txt");
  Write(f, "text");
  EXPECT_EQ(TakeIOError(), 105);
  WriteChar(f, 'c');
  EXPECT_EQ(TakeIOError(), 105);
  WriteLineEnd(f);
  EXPECT_EQ(TakeIOError(), 105);
  EXPECT_FALSE(AtEndOfInput(f));
  EXPECT_EQ(TakeIOError(), 104);
  ReadLine(f, 255, line);
  EXPECT_EQ(TakeIOError(), 104);
  CloseFile(f);
  EXPECT_EQ(TakeIOError(), 103);

  OpenForReading(f);
  ASSERT_EQ(PendingIOError, 0);
  Write(f, "text");
  EXPECT_EQ(TakeIOError(), 105);
  CloseFile(f);
  EXPECT_EQ(ReadFileBytes("in.txt"), "A\r\n");

  AssignFile(f, "out.txt");
  CreateForWriting(f);
  EXPECT_FALSE(AtEndOfInput(f));
  EXPECT_EQ(TakeIOError(), 104);
  Write(f, "x");
  CloseFile(f);
  EXPECT_EQ(TakeIOError(), 0);
  EXPECT_EQ(ReadFileBytes("out.txt"), "x");

  // A file read partly, then closed or created: the rest of its block is
  // not read from any more.
  for (bool create : {false, true}) {
    WriteFileBytes("two.txt", "A\r\nB\r\n");
    AssignFile(f, "two.txt");
    OpenForReading(f);
    ReadLine(f, 255, line);
    ASSERT_EQ(Text(line), "A");
    if (create)
      CreateForWriting(f);  // closes it first
    else
      CloseFile(f);
    ASSERT_EQ(PendingIOError, 0);
    EXPECT_FALSE(AtEndOfInput(f));
    EXPECT_EQ(TakeIOError(), 104);
    ReadLine(f, 255, line);
    EXPECT_EQ(TakeIOError(), 104);
    EXPECT_EQ(line.Length, 0);
    if (create) CloseFile(f);
  }
}

TEST_F(TextFileTest, PendingCodeMakesStatementsDoNothing) {
  WriteFileBytes("in.txt", "AB\r\nCD\r\n");
  AssignFile(f, "in.txt");
  OpenForReading(f);
  PendingIOError = 2;
  TextString line;
  ReadLine(f, 255, line);
  EXPECT_EQ(line.Length, 0);
  EXPECT_FALSE(AtEndOfInput(f));
  EXPECT_EQ(PendingIOError, 2);
  EXPECT_EQ(TakeIOError(), 2);
  EXPECT_EQ(TakeIOError(), 0);
  ReadLine(f, 255, line);
  EXPECT_EQ(Text(line), "AB") << "nothing was consumed while the code was pending";
  CloseFile(f);

  // The state test is skipped too: the first failure of a statement wins.
  TextFile unbound = {};
  PendingIOError = 2;
  Write(unbound, "x");
  WriteLineEnd(unbound);
  EXPECT_EQ(TakeIOError(), 2);

  AssignFile(f, "out.txt");
  CreateForWriting(f);
  PendingIOError = 2;
  Write(f, "lost");
  WriteLineEnd(f);
  PendingIOError = 0;
  CloseFile(f);
  EXPECT_EQ(ReadFileBytes("out.txt"), "");
}

TEST_F(TextFileTest, OpenCloseEraseRenameStoreOverAPendingCode) {
  PendingIOError = 99;
  AssignFile(f, "missing.txt");
  OpenForReading(f);
  EXPECT_EQ(PendingIOError, 2);
  EXPECT_EQ(f.State, FileState::Closed);

  PendingIOError = 99;
  CloseFile(f);
  EXPECT_EQ(PendingIOError, 103);

  PendingIOError = 99;
  EraseFile(f);
  EXPECT_EQ(PendingIOError, 2);

  PendingIOError = 99;
  RenameFile(f, "other.txt");
  EXPECT_EQ(PendingIOError, 2);
  EXPECT_EQ(Text(f.Name), "missing.txt");

  // A failing close stores its code over one from the write before it.
  TextFile bad = {};
  AssignFile(bad, "x");
  bad.State = FileState::Reading;
  bad.Handle = 999;
  PendingIOError = 99;
  CloseFile(bad);
  EXPECT_EQ(PendingIOError, 6);
  EXPECT_EQ(bad.State, FileState::Closed);

  // A successful open leaves a pending code alone: only TakeIOError clears.
  WriteFileBytes("in.txt", "A");
  AssignFile(f, "in.txt");
  PendingIOError = 99;
  OpenForReading(f);
  EXPECT_EQ(f.State, FileState::Reading);
  EXPECT_EQ(TakeIOError(), 99);
  CloseFile(f);
}

TEST_F(TextFileTest, InvalidHandleInReadAndWriteGives6) {
  TextFile bad = {};
  AssignFile(bad, "x");
  bad.State = FileState::Reading;
  bad.Handle = 999;
  EXPECT_TRUE(AtEndOfInput(bad)) << "a failed block read ends the input";
  EXPECT_EQ(TakeIOError(), 6);
  TextString line;
  ReadLine(bad, 255, line);
  EXPECT_EQ(TakeIOError(), 6);
  EXPECT_EQ(line.Length, 0);

  bad.State = FileState::Writing;
  bad.BufferPos = 0;
  Write(bad, Repeat('q', 130));
  EXPECT_EQ(TakeIOError(), 6);
  EXPECT_EQ(bad.BufferPos, 2) << "the failed block is discarded, the rest goes into the buffer";
}

TEST_F(TextFileTest, ProbeStatesAndStandardInput) {
  ProbeFile p = {};
  OpenProbe(p);
  EXPECT_EQ(TakeIOError(), 102);
  EXPECT_EQ(p.State, ProbeState::Unbound);
  CloseProbe(p);
  EXPECT_EQ(TakeIOError(), 103);

  WriteFileBytes("file.txt", "x");
  AssignProbe(p, "file.txt");
  EXPECT_EQ(p.State, ProbeState::Closed);
  OpenProbe(p);
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(p.State, ProbeState::Open);
  OpenProbe(p);  // an open probe is closed first
  EXPECT_EQ(PendingIOError, 0);
  CloseProbe(p);
  EXPECT_EQ(p.State, ProbeState::Closed);
  PendingIOError = 99;
  CloseProbe(p);
  EXPECT_EQ(TakeIOError(), 103);

  AssignProbe(p, "missing.txt");
  OpenProbe(p);
  EXPECT_EQ(TakeIOError(), 2);
  EXPECT_EQ(p.State, ProbeState::Closed);

  EXPECT_EQ(FileAccessMode, 2);
}

// The standard handles 0 to 2 are never closed, by the probe nor by a text
// file; checked in a child whose standard input is known to be open.
#ifndef _WIN32
TEST_F(TextFileTest, StandardHandlesAreNeverClosed) {
  kvrtest::ChildOutcome outcome = kvrtest::RunInChild([] {
    int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0) return 90;
    close(null);
    ProbeFile p = {};
    AssignProbe(p, "");
    OpenProbe(p);
    if (PendingIOError != 0 || p.State != ProbeState::Open || p.Handle != 0) return 91;
    CloseProbe(p);
    if (PendingIOError != 0 || p.State != ProbeState::Closed) return 92;
    TextFile f = {};
    AssignFile(f, "x");
    f.State = FileState::Writing;
    f.Handle = 1;
    WriteChar(f, '!');
    CloseFile(f);
    if (PendingIOError != 0 || f.State != FileState::Closed) return 93;
    f.State = FileState::Reading;
    f.Handle = 0;
    CloseFile(f);
    if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0) return 94;
    return 0;
  });
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "!") << "the buffer was written out to handle 1, which stays open";
}
#else
// The same on Windows, where the standard handles are those the system
// hands over, whatever their values.
TEST_F(TextFileTest, StandardHandlesAreNeverClosed) {
  kvrtest::ChildOutcome outcome = kvrtest::RunInChild([] {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ProbeFile p = {};
    AssignProbe(p, "");
    OpenProbe(p);
    if (PendingIOError != 0 || p.State != ProbeState::Open || p.Handle != reinterpret_cast<intptr_t>(in)) return 91;
    CloseProbe(p);
    if (PendingIOError != 0 || p.State != ProbeState::Closed) return 92;
    TextFile f = {};
    AssignFile(f, "x");
    f.State = FileState::Writing;
    f.Handle = reinterpret_cast<intptr_t>(out);
    WriteChar(f, '!');
    CloseFile(f);
    if (PendingIOError != 0 || f.State != FileState::Closed) return 93;
    f.State = FileState::Reading;
    f.Handle = reinterpret_cast<intptr_t>(in);
    CloseFile(f);
    DWORD flags = 0;
    if (!GetHandleInformation(in, &flags) || !GetHandleInformation(out, &flags)) return 94;
    return 0;
  });
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "!") << "the buffer was written out to standard output, which stays open";
}
#endif

}  // namespace
