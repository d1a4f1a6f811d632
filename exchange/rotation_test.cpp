// The rotation of the exchange file: what lies on disk at each moment, and
// after each failure.
#include "exchange/rotation.h"

#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <direct.h>
#else
#include <sys/resource.h>
#endif

#include <string>

#include "exchange/records.h"
#include "runtime/error_stop.h"
#include "runtime/runtime_test_util.h"

namespace {

using kvrtest::Exists;
using kvrtest::ReadFileBytes;
using kvrtest::RunInChild;
using kvrtest::WriteFileBytes;

const char* const Missing = "<missing>";

#ifdef _WIN32
// POSIX's mkdir; a Windows directory has no mode. A directory that exists
// already counts as made, since RunInChild runs the code before its call
// once more in the child.
int mkdir(const char* name, int) {
  if (_mkdir(name) == 0) return 0;
  DWORD attributes = GetFileAttributesA(name);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? 0 : -1;
}
#endif

class RotationTest : public kvrtest::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    InputFile = TextFile{};
    OutputFile = TextFile{};
    RecordCode = 0;
  }
};

std::string Text(const TextString& s) { return std::string(reinterpret_cast<const char*>(s.Chars), s.Length); }

// The whole run of the driver in small: rotate, copy every line, close.
int RunRotation() {
  RotateExchangeFile();
  if (RecordCode != CodeReady) return 1;
  TextString line;
  while (!AtEndOfInput(InputFile)) {
    CheckIO(CallSite::TestEndOfInput);
    ReadLine(InputFile, 255, line);
    CheckIO(CallSite::ReadInputLine);
    WriteText(OutputFile, reinterpret_cast<const unsigned char*>("new "), 4);
    WriteText(OutputFile, line.Chars, line.Length);
    WriteLineEnd(OutputFile);
    CheckIO(CallSite::WriteLineRecord);
  }
  CloseExchangeFile();
  return 0;
}

TEST_F(RotationTest, StateTableOfACompleteRun) {
  WriteFileBytes(ExchangeFileName, "one\r\ntwo\r\n");
  RotateExchangeFile();
  ASSERT_EQ(PendingIOError, 0);
  EXPECT_EQ(RecordCode, CodeReady);
  EXPECT_EQ(InputFile.State, FileState::Reading);
  EXPECT_EQ(OutputFile.State, FileState::Writing);
  EXPECT_EQ(ReadFileBytes(BackupFileName), "one\r\ntwo\r\n") << "the host's data lies in the backup";
  EXPECT_EQ(ReadFileBytes(ExchangeFileName), "") << "new and empty";

  TextString line;
  ReadLine(InputFile, 255, line);
  EXPECT_EQ(Text(line), "one");
  WriteText(OutputFile, reinterpret_cast<const unsigned char*>("hd"), 2);
  WriteLineEnd(OutputFile);
  CloseExchangeFile();
  EXPECT_EQ(PendingIOError, 0);
  EXPECT_EQ(ReadFileBytes(ExchangeFileName), "hd\r\n");
  EXPECT_FALSE(Exists(BackupFileName));
  EXPECT_EQ(InputFile.State, FileState::Closed);
  EXPECT_EQ(OutputFile.State, FileState::Closed);
}

TEST_F(RotationTest, StaleBackupIsErasedFirst) {
  WriteFileBytes(ExchangeFileName, "fresh\r\n");
  WriteFileBytes(BackupFileName, "stale\r\n");
  kvrtest::ChildOutcome outcome = RunInChild(RunRotation);
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "");
  EXPECT_EQ(ReadFileBytes(ExchangeFileName), "new fresh\r\n");
  EXPECT_FALSE(Exists(BackupFileName));
}

// A missing exchange file, and those that count as missing: nothing is
// touched, nothing is bound, nothing is pending.
TEST_F(RotationTest, ExchangeFileMissingTouchesNothing) {
  const struct {
    const char* What;
    mode_t Mode;  // 0: absent; S_IFDIR: a directory
  } cases[] = {{"absent", 0}, {"read-only", 0444}, {"a directory", S_IFDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    InputFile = TextFile{};
    OutputFile = TextFile{};
    rmdir(ExchangeFileName);
#ifdef _WIN32
    SetFileAttributesA(ExchangeFileName, FILE_ATTRIBUTE_NORMAL);  // else a read-only file stays
#endif
    unlink(ExchangeFileName);
    if (c.Mode == S_IFDIR)
      ASSERT_EQ(mkdir(ExchangeFileName, 0755), 0);
    else if (c.Mode != 0)
      WriteFileBytes(ExchangeFileName, "host\r\n", c.Mode);
    WriteFileBytes(BackupFileName, "stale\r\n");
    const std::string before = c.Mode == 0 || c.Mode == S_IFDIR ? Missing : "host\r\n";

    RotateExchangeFile();
    EXPECT_EQ(RecordCode, CodeNoExchangeFile);
    EXPECT_EQ(PendingIOError, 0);
    EXPECT_EQ(InputFile.State, FileState::Unbound);
    EXPECT_EQ(OutputFile.State, FileState::Unbound);
    EXPECT_EQ(ReadFileBytes(BackupFileName), "stale\r\n");
    if (c.Mode != S_IFDIR) {
      EXPECT_EQ(ReadFileBytes(ExchangeFileName), before);
    }

    // The driver's first write then meets an unbound file.
    WriteLineEnd(OutputFile);
    EXPECT_EQ(TakeIOError(), 105);
  }
}

TEST_F(RotationTest, ReadOnlyStaleBackupStopsWith5AndChangesNothing) {
  WriteFileBytes(ExchangeFileName, "host\r\n");
  WriteFileBytes(BackupFileName, "stale\r\n", 0444);
  kvrtest::ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    RotateExchangeFile();
    return 99;
  });
  EXPECT_EQ(outcome.Status, 5);
  EXPECT_EQ(outcome.Output, "Runtime error 005 at 0004:0021.\r\n") << "renaming the drawing to the backup";
  EXPECT_EQ(ReadFileBytes(ExchangeFileName), "host\r\n");
  EXPECT_EQ(ReadFileBytes(BackupFileName), "stale\r\n");
}

TEST_F(RotationTest, BackupThatIsADirectoryStopsWith5) {
  WriteFileBytes(ExchangeFileName, "host\r\n");
  ASSERT_EQ(mkdir(BackupFileName, 0755), 0);
  kvrtest::ChildOutcome outcome = RunInChild([] {
    RotateExchangeFile();
    return 99;
  });
  EXPECT_EQ(outcome.Status, 5);
  EXPECT_EQ(ReadFileBytes(ExchangeFileName), "host\r\n");
}

// The last block cannot be written at the close: the run stops with 101,
// the new exchange file is incomplete and the backup still holds the input.
TEST_F(RotationTest, FailedCloseKeepsTheBackup) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit to set for one process";
#else
  std::string input;
  for (int i = 0; i < 30; ++i) input += "line " + std::to_string(i) + "\r\n";
  WriteFileBytes(ExchangeFileName, input);
  kvrtest::ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    struct rlimit limit = {256, 256};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
    return RunRotation();
  });
  ASSERT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 101);
  EXPECT_EQ(outcome.Output, "Runtime error 101 at 0004:0031.\r\n") << "closing the new drawing";
  EXPECT_EQ(kvrtest::FileSize(ExchangeFileName), 256);
  EXPECT_EQ(ReadFileBytes(BackupFileName), input);
#endif
}

// An error stop in the middle of the run writes nothing out: the exchange
// file holds whole blocks only, the backup the complete input.
TEST_F(RotationTest, StopDuringTheRunLeavesWholeBlocksAndTheBackup) {
  std::string input;
  for (int i = 0; i < 40; ++i) input += "line " + std::to_string(i) + "\r\n";
  WriteFileBytes(ExchangeFileName, input);
  kvrtest::ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    RotateExchangeFile();
    TextString line;
    for (int i = 0; i < 30; ++i) {
      ReadLine(InputFile, 255, line);
      WriteText(OutputFile, line.Chars, line.Length);
      WriteLineEnd(OutputFile);
    }
    ErrorStop(205, CallSite::ReadCircle);
    return 99;
  });
  EXPECT_EQ(outcome.Status, 205);
  EXPECT_EQ(kvrtest::FileSize(ExchangeFileName) % 128, 0);
  EXPECT_GT(kvrtest::FileSize(ExchangeFileName), 0);
  EXPECT_EQ(ReadFileBytes(BackupFileName), input);
}

TEST_F(RotationTest, FileExistsNeedsANameAndWriteAccess) {
  WriteFileBytes("rw.txt", "x");
  WriteFileBytes("ro.txt", "x", 0444);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_TRUE(FileExists("rw.txt"));
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(FileExists("missing.txt"));
  EXPECT_FALSE(FileExists("nodir/missing.txt"));
  EXPECT_FALSE(FileExists("ro.txt"));
  EXPECT_FALSE(FileExists("dir"));
  EXPECT_EQ(PendingIOError, 0) << "the probe leaves no code behind";

  // Names are cut at 79 characters before they are looked up.
  const std::string name79(79, 'n');
  WriteFileBytes(name79.c_str(), "x");
  EXPECT_TRUE(FileExists((name79 + "ignored").c_str()));
}

TEST_F(RotationTest, FileExistsNeverLeaksHandles) {
  WriteFileBytes("rw.txt", "x");
  WriteFileBytes("ro.txt", "x", 0444);
  ASSERT_EQ(mkdir("dir", 0755), 0);
  const int before = kvrtest::CountOpenHandles();
  if (before < 0) GTEST_SKIP() << "this system gives no count of a process's open handles";
  ASSERT_GT(before, 0);
  int found = 0;
  for (int i = 0; i < 3000; ++i)
    for (const char* name : {"rw.txt", "ro.txt", "dir", "missing.txt", ""}) found += FileExists(name) ? 1 : 0;
  EXPECT_EQ(found, 3000);
  EXPECT_EQ(kvrtest::CountOpenHandles(), before);
  EXPECT_EQ(PendingIOError, 0);
}

}  // namespace
