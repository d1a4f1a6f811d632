// The Win32 platform layer: the error-code table, the command tail taken
// from the raw command line, the file services with the read-only attribute
// and the never-replacing rename, the environment, and the stops.
#ifdef _WIN32

#include "runtime/platform/win32.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/error_stop.h"
#include "runtime/platform/files.h"
#include "runtime/platform/process.h"
#include "runtime/platform/signals.h"
#include "runtime/text_file.h"

namespace {

// Pins the Win32 layer's behaviour in three ways: literal inputs to the pure functions, real files
// for the file services, and child processes for whatever ends the run. The Win32Files fixture
// makes a scratch directory the current one, so its tests use short relative names. Its helpers
// Put, Get and MakeReadOnly call Win32 directly, so a fault in the services cannot hide itself in
// the check. OpenCode and CreateCode reduce a service call to its error code and give back the
// handle. The current directory, standard output, environment and x87 control word belong to the
// whole process, so tests that change them put them back or work in a child.
TEST(Win32ErrorCode, DosCodesPassAndTheRestFoldIntoTheProgramsList) {
  // Three kinds of row: numbers that pass through (2 to 6, 17), critical errors moved up by 131
  // (ERROR_CRC, 23, becomes 154), and numbers folded into a near code (ERROR_SHARING_VIOLATION,
  // 32, becomes 5). Zero, which is no error at all, still yields 162.
  const struct {
    unsigned long Error;
    uint16_t Code;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, 2},      {ERROR_PATH_NOT_FOUND, 3},     {ERROR_TOO_MANY_OPEN_FILES, 4},
      {ERROR_ACCESS_DENIED, 5},       {ERROR_INVALID_HANDLE, 6},     {ERROR_NOT_SAME_DEVICE, 17},
      {ERROR_WRITE_PROTECT, 150},     {ERROR_NOT_READY, 152},        {ERROR_CRC, 154},
      {ERROR_SECTOR_NOT_FOUND, 158},  {ERROR_GEN_FAILURE, 162},      {ERROR_SHARING_VIOLATION, 5},
      {ERROR_LOCK_VIOLATION, 5},      {ERROR_FILE_EXISTS, 5},        {ERROR_ALREADY_EXISTS, 5},
      {ERROR_HANDLE_DISK_FULL, 101},  {ERROR_DISK_FULL, 101},        {ERROR_INVALID_NAME, 3},
      {ERROR_INVALID_DRIVE, 3},       {ERROR_DIRECTORY, 3},          {ERROR_IO_DEVICE, 162},
      {ERROR_NOT_ENOUGH_MEMORY, 162}, {0, 162},
  };
  for (const auto& c : cases) EXPECT_EQ(Win32ErrorCode(c.Error), c.Code) << "error " << c.Error;
  // The critical errors 0..12 become 150..162, one for one.
  for (unsigned long n = 0; n <= 12; ++n) EXPECT_EQ(Win32ErrorCode(ERROR_WRITE_PROTECT + n), 150 + n);
}

// No room for the new file at its create is 5, as on POSIX (ENOSPC, EDQUOT),
// where a block write that finds no room stays 101.
TEST(Win32ErrorCode, NoRoomAtTheCreateIsAccessDenied) {
  // Windows has two numbers for a full disk. Each goes through both functions, so the split
  // between 5 at the create and 101 elsewhere is held for both.
  for (unsigned long error : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL}) {
    EXPECT_EQ(Win32CreateErrorCode(error), 5) << "error " << error;
    EXPECT_EQ(Win32ErrorCode(error), 101) << "error " << error;
  }
  // Errors that have nothing to do with room must come out the same from both functions, hence the
  // comparison with Win32ErrorCode and not with literals.
  for (unsigned long error : {ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_WRITE_PROTECT, ERROR_GEN_FAILURE})
    EXPECT_EQ(Win32CreateErrorCode(error), Win32ErrorCode(error)) << "error " << error;
}

// The string is built from Chars and Length, not up to a zero byte, so a wrong Length shows as a
// mismatch.
std::string TailOf(const std::string& commandLine) {
  FixedString<127> tail;
  Win32CommandTail(commandLine.c_str(), tail);
  return std::string(reinterpret_cast<const char*>(tail.Chars), tail.Length);
}

TEST(Win32CommandTail, EverythingAfterTheProgramsNameAsTyped) {
  // In the unterminated row each blank lies inside the open quote, so the name takes the whole
  // line and the tail is empty. The last row holds the byte A0, a no-break space in some code
  // pages, which must not end the name.
  const struct {
    const char* Line;
    const char* Tail;
  } cases[] = {
      {"kvrfilter", ""},
      {"", ""},
      {"kvrfilter /S0.2", " /S0.2"},
      {"kvrfilter   x  /S0.2 ", "   x  /S0.2 "},
      {"kvrfilter\t-s0.3", "\t-s0.3"},
      {"\"C:\\Program Files\\kvr\\kvrfilter.exe\" /S\"0.2\" \"a b\"", " /S\"0.2\" \"a b\""},
      {"\"C:\\a b\\x.exe\"/S0.2 y", " y"},  // the name runs on to the first blank outside quotes
      {"\"unterminated /S0.2", ""},
      {"kvr\xe8\x82\xa0 /S\xe8\x82\xa0", " /S\xe8\x82\xa0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TailOf(c.Line), c.Tail) << "command line: " << c.Line;
  // The tail is 201 bytes long; what remains after the cut is the leading blank and 126 of the
  // x's.
  std::string longTail = " " + std::string(200, 'x');
  EXPECT_EQ(TailOf("kvrfilter" + longTail), longTail.substr(0, 127));
}

TEST(Win32CommandTail, TheRunningProgramsTailIsItsCommandLinesRest) {
  FixedString<127> tail;
  PlatformCommandTail(tail);
  std::string line = GetCommandLineA();
  std::string got(reinterpret_cast<const char*>(tail.Chars), tail.Length);
  // The subtraction below is unsigned: a tail longer than the line would wrap round and make
  // substr throw.
  ASSERT_LE(got.size(), line.size());
  EXPECT_EQ(got, line.substr(line.size() - got.size()).substr(0, 127));
}

// A scratch directory of its own for each test, removed afterwards.
class Win32Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char temp[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
    // GetTempPathA ends its path with a backslash, so the name is appended directly. Process id
    // and test name keep parallel runs and tests apart.
    Dir = std::string(temp) + "kvrfilter-w32-" + std::to_string(GetCurrentProcessId()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_TRUE(CreateDirectoryA(Dir.c_str(), nullptr)) << Dir;
    // Names stay short and relative, as the program's are.
    ASSERT_NE(GetCurrentDirectoryA(sizeof Previous, Previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA(Dir.c_str()));
  }
  void TearDown() override {
    // The directory must be left first: Windows does not remove one that is a process's current
    // directory.
    SetCurrentDirectoryA(Previous);
    RemoveTree(Dir);
  }

  // Works depth first, because RemoveDirectoryA removes only an empty directory.
  static void RemoveTree(const std::string& dir) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::string name = found.cFileName;
        // The search also returns the directory itself and its parent; following them would
        // recurse without end or climb out of the tree.
        if (name == "." || name == "..") continue;
        std::string path = dir + "\\" + name;
        // DeleteFileA refuses a read-only file, such as the one MakeReadOnly leaves behind. The
        // directory test below uses the attributes found by the search, which this call does not
        // alter.
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          RemoveTree(path);
        else
          DeleteFileA(path.c_str());
      } while (FindNextFileA(search, &found));
      // An open search keeps the directory in use, so it is closed before the removal.
      FindClose(search);
    }
    RemoveDirectoryA(dir.c_str());
  }

  // A failed ASSERT in here leaves only this helper; the calling test goes on.
  void Put(const std::string& name, const std::string& bytes) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << name;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(h);
  }

  // Any failure to open gives "<missing>", not just an absent file. Sharing is for reading only,
  // so a handle still open for writing makes it fail too: close the file before calling this.
  std::string Get(const std::string& name) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char block[512];
    DWORD got = 0;
    while (ReadFile(h, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(h);
    return bytes;
  }

  void MakeReadOnly(const std::string& name) {
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY)) << name;
  }

  uint16_t OpenCode(const std::string& name, int access) {
    PlatformHandle h = 0;
    uint16_t code = PlatformOpen(name.c_str(), access, &h);
    // Nothing was written through the handle, so the close need not be durable.
    if (code == 0) PlatformClose(h, false);
    return code;
  }

  uint16_t CreateCode(const std::string& name) {
    PlatformHandle h = 0;
    uint16_t code = PlatformCreate(name.c_str(), &h);
    if (code == 0) PlatformClose(h, false);
    return code;
  }

  std::string Dir;
  char Previous[MAX_PATH];
};

TEST_F(Win32Files, MissingFilesAndPaths) {
  EXPECT_EQ(OpenCode("none.txt", AccessRead), 2);
  EXPECT_EQ(OpenCode("none\\a.txt", AccessRead), 3);
  EXPECT_EQ(CreateCode("none\\a.txt"), 3);
  EXPECT_EQ(PlatformDelete("none.txt"), 2);
  EXPECT_EQ(PlatformRename("none.txt", "b.txt"), 2);
}

TEST_F(Win32Files, ReadOnlyAttributeRefusesEverythingButReading) {
  Put("ro.txt", "keep");
  MakeReadOnly("ro.txt");
  EXPECT_EQ(OpenCode("ro.txt", AccessRead), 0);
  EXPECT_EQ(OpenCode("ro.txt", AccessWrite), 5);
  EXPECT_EQ(OpenCode("ro.txt", AccessReadWrite), 5);
  EXPECT_EQ(CreateCode("ro.txt"), 5);
  EXPECT_EQ(PlatformDelete("ro.txt"), 5);
  // The refused create must not have emptied the file on its way to the error.
  EXPECT_EQ(Get("ro.txt"), "keep");
  // The probe of the text-file layer fails on it, as on a file another
  // program holds.
  ProbeFile p = {};
  AssignProbe(p, "ro.txt");
  OpenProbe(p);
  EXPECT_EQ(TakeIOError(), 5);
  EXPECT_EQ(p.State, ProbeState::Closed);
}

TEST_F(Win32Files, RenameNeverReplaces) {
  Put("a.txt", "A");
  Put("b.txt", "B");
  EXPECT_EQ(PlatformRename("a.txt", "b.txt"), 5);
  EXPECT_EQ(Get("a.txt"), "A");
  EXPECT_EQ(Get("b.txt"), "B");
  // The same source moves to a free name, which shows that the refusal above came from the taken
  // target.
  EXPECT_EQ(PlatformRename("a.txt", "c.txt"), 0);
  EXPECT_EQ(Get("a.txt"), "<missing>");
  EXPECT_EQ(Get("c.txt"), "A");
}

TEST_F(Win32Files, DirectoryFailsEveryOpen) {
  ASSERT_TRUE(CreateDirectoryA("dir", nullptr));
  EXPECT_EQ(OpenCode("dir", AccessRead), 5);
  EXPECT_EQ(OpenCode("dir", AccessReadWrite), 5);
  EXPECT_EQ(CreateCode("dir"), 5);
  EXPECT_EQ(PlatformDelete("dir"), 5);
}

TEST_F(Win32Files, BytesPassUnchangedAndCreateTruncates) {
  // Far longer than the 9 bytes written below, so any old tail left by the create would show in
  // Get.
  Put("x.txt", std::string(300, 'o'));
  PlatformHandle h = 0;
  ASSERT_EQ(PlatformCreate("x.txt", &h), 0);
  EXPECT_FALSE(PlatformIsDevice(h));
  EXPECT_FALSE(PlatformIsStandardHandle(h));
  // The length is given because of the zero byte inside. Text-mode handling would stop at the 1A
  // or change the line ends.
  const std::string bytes("A\r\nB\n\x1a\0C\r", 9);
  int written = 0;
  EXPECT_EQ(PlatformWrite(h, reinterpret_cast<const unsigned char*>(bytes.data()), 9, &written), 0);
  EXPECT_EQ(written, 9);
  EXPECT_EQ(PlatformClose(h, true), 0);
  EXPECT_EQ(Get("x.txt"), bytes);

  ASSERT_EQ(PlatformOpen("x.txt", AccessRead, &h), 0);
  unsigned char block[128];
  int got = -1;
  EXPECT_EQ(PlatformRead(h, block, 128, &got), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), static_cast<size_t>(got)), bytes);
  // The end of the file is a successful read of zero bytes, not an error.
  EXPECT_EQ(PlatformRead(h, block, 128, &got), 0);
  EXPECT_EQ(got, 0);
  // Writing through a handle opened for reading only is refused.
  EXPECT_EQ(PlatformWrite(h, block, 1, &written), 5);
  EXPECT_EQ(PlatformClose(h, false), 0);
}

// The file that replaces another is made only under a free name: a file or
// a directory that holds the name is refused with 5 and left as it is.
TEST_F(Win32Files, CreateLikeLeavesATakenNameAsItIs) {
  Put("model.txt", "drawing");
  Put("taken.txt", "kept");
  ASSERT_TRUE(CreateDirectoryA("dir", nullptr));
  PlatformHandle model = 0;
  ASSERT_EQ(PlatformOpen("model.txt", AccessRead, &model), 0);
  for (const char* name : {"taken.txt", "dir"}) {
    SCOPED_TRACE(name);
    PlatformHandle h = 0;
    uint16_t code = PlatformCreateLike(name, model, &h);
    EXPECT_EQ(code, 5);
    if (code == 0) PlatformClose(h, false);
  }
  EXPECT_EQ(Get("taken.txt"), "kept");
  EXPECT_NE(GetFileAttributesA("dir") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  PlatformHandle h = 0;
  ASSERT_EQ(PlatformCreateLike("free.txt", model, &h), 0);
  EXPECT_EQ(PlatformClose(h, true), 0);
  // Only attributes may come from the model; its "drawing" bytes are not copied.
  EXPECT_EQ(Get("free.txt"), "");
  EXPECT_EQ(PlatformClose(model, false), 0);
}

TEST_F(Win32Files, TheNullDeviceIsACharacterDevice) {
  PlatformHandle h = 0;
  // NUL is a reserved device name in every directory, so this create leaves no file in the scratch
  // directory.
  ASSERT_EQ(PlatformCreate("NUL", &h), 0);
  EXPECT_TRUE(PlatformIsDevice(h));
  EXPECT_EQ(PlatformClose(h, true), 0);
  EXPECT_TRUE(PlatformIsStandardHandle(PlatformStandardInputHandle()));
}

TEST_F(Win32Files, HideCursorWritesNothingToStandardOutput) {
  HANDLE file = CreateFileA("out.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  PlatformHideCursor();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  // Closed before the check, since Get cannot open a file that is still held for writing.
  CloseHandle(file);
  EXPECT_EQ(Get("out.txt"), "");
}

TEST(Win32Environment, EntriesOfTheCurrentEnvironment) {
  // The value has an equals sign of its own, so the entry must be split at the first one only.
  ASSERT_TRUE(SetEnvironmentVariableA("KVR_W32_TEST", "a=b"));
  const char* value = PlatformEnvironmentEntry("KVR_W32_TEST=");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "a=b");
  // An entry handed out stays valid while the environment is unchanged.
  EXPECT_EQ(PlatformEnvironmentEntry("KVR_W32_TEST="), value);
  // An empty value is still an entry and gives an empty string; only the removal below gives a
  // null pointer.
  ASSERT_TRUE(SetEnvironmentVariableA("KVR_W32_TEST", ""));
  value = PlatformEnvironmentEntry("KVR_W32_TEST=");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "");
  ASSERT_TRUE(SetEnvironmentVariableA("KVR_W32_TEST", nullptr));
  EXPECT_EQ(PlatformEnvironmentEntry("KVR_W32_TEST="), nullptr);
}

#if defined(__x86_64__) || defined(__i386__)
uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void LoadX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

TEST(Win32Handlers, TheCallersX87ControlWordComesBack) {
  uint16_t before = X87ControlWord();
  LoadX87ControlWord(0x027F);  // 53-bit precision, the Windows default
  PlatformInstallHandlers(RunTimeStops);
  // Stands for a change made during the run. The restore must bring back the word in force at the
  // install, not this one.
  LoadX87ControlWord(0x0C7F);
  PlatformRestoreHandlers();
  EXPECT_EQ(X87ControlWord(), 0x027F);
  // The test process gets its own word back, so later tests compute as before.
  LoadX87ControlWord(before);
}
#endif

// The report goes to standard output; a death test sees standard error.
void ReportOnStandardError() { SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE)); }

// Volatile, so the compiler cannot see the zero and must leave the division to the processor.
volatile int Zero = 0;
volatile int Seven = 7;  // a constant numerator lets the compiler drop the division

TEST(Win32HandlersDeathTest, DivisionFaultIsErrorStop200) {
  EXPECT_EXIT(
      {
        ReportOnStandardError();
        RuntimeStartUp(0, nullptr);
        volatile int quotient = Seven / Zero;
        std::exit(quotient);
      },
      ::testing::ExitedWithCode(200), "Runtime error 200 at 000D:0148\\.");
}

// Writes to standard error, where the empty-output pattern of the next test would catch it.
void SayAtExit() { std::fputs("exit-time function ran", stderr); }

TEST(Win32HandlersDeathTest, TerminateRunsNoExitTimeFunction) {
  EXPECT_EXIT(
      {
        std::atexit(SayAtExit);
        PlatformTerminate(7);
      },
      ::testing::ExitedWithCode(7), "^$");
}

TEST(Win32HandlersDeathTest, BreakEndsWith255AndNoReport) {
  // Ctrl-Break reaches a process through its console; without one (a run
  // under Wine with no terminal) there is nothing to send it through.
  DWORD mode;
  // Either a console window or a console as standard input is enough to go on. The check runs in
  // the parent, ahead of the child's start.
  if (GetConsoleWindow() == nullptr && !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
    GTEST_SKIP() << "no console to send Ctrl-Break through";
  // Windows delivers the event on another thread, so the child sleeps to give it time. If none
  // arrives within a minute, or sending fails, the message and status 1 fail the test instead of
  // hanging it.
  EXPECT_EXIT(
      {
        ReportOnStandardError();
        RuntimeStartUp(0, nullptr);
        if (GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) Sleep(60000);
        std::fputs("no break arrived", stderr);
        std::exit(1);
      },
      ::testing::ExitedWithCode(255), "^$");
}

}  // namespace

#endif  // _WIN32
