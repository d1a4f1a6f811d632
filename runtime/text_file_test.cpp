// Text files: the block rules of writing, the state tests and the
// pending-error rule; the reading side has text_file_read_test.cpp.
#include "runtime/text_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "runtime/runtime_test_util.h"
#include "runtime/text_file_test_util.h"

namespace {

using kvrtest::FileSize;
using kvrtest::ReadAllLines;
using kvrtest::ReadFileBytes;
using kvrtest::Repeat;
using kvrtest::Text;
using kvrtest::TextFileTest;
using kvrtest::Write;
using kvrtest::WriteFileBytes;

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
      // Each byte of the text differs from its neighbours, so that a byte
      // put in the wrong place shows.
      std::string text;
      for (int i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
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
