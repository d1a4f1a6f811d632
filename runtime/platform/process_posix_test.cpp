// The POSIX process services: the command tail, the environment, the
// cursor escapes; and the fault point's settings, read from the environment
// at the start of a test build's run.
#ifndef _WIN32  // the Win32 layer has its own tests, win32_test.cpp
#include "runtime/platform/process.h"
#include "runtime/platform/signals.h"

#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cstdlib>
#include <string>

#include "runtime/platform/fault_injection.h"
#include "runtime/platform/posix_test_util.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace {

using kvrtest::PlatformTest;
using kvrtest::ReadFileBytes;
using kvrtest::RunInChild;
using kvrtest::TestStops;
using kvrtest::WriteFileBytes;

TEST(PlatformProcessTest, CommandTailIsABlankBeforeEachArgument) {
  char program[] = "kvrfilter", a[] = "/S0.2", b[] = "two  words", c[] = "", d[] = "-x";
  char* argv[] = {program, a, b, c, d, nullptr};
  FixedString<127> tail;
  PlatformSetArguments(5, argv);
  PlatformCommandTail(tail);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail.Chars), tail.Length), " /S0.2 two  words  -x");

  std::string longArgument(200, 'L');
  char* longArgv[] = {program, a, longArgument.data(), nullptr};
  PlatformSetArguments(3, longArgv);
  PlatformCommandTail(tail);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail.Chars), tail.Length), " /S0.2 " + std::string(120, 'L'));

  PlatformSetArguments(1, argv);
  PlatformCommandTail(tail);
  EXPECT_EQ(tail.Length, 0);
  PlatformSetArguments(0, nullptr);
}

extern "C" char** environ;

TEST(PlatformProcessTest, EnvironmentEntryIsTheFirstWithThePrefix) {
  char e1[] = "PATH=/bin", e2[] = "870=no", e3[] = "87=Yes", e4[] = "87=n", e5[] = "87";
  char* entries[] = {e1, e2, e3, e4, e5, nullptr};
  char** saved = environ;
  environ = entries;
  const char* value = PlatformEnvironmentEntry("87=");
  const char* missing = PlatformEnvironmentEntry("HOME=");
  environ = saved;
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "Yes");
  EXPECT_EQ(missing, nullptr);
}

// The cursor escapes go to the controlling terminal and never to standard
// output; without a terminal nothing happens, and a cursor that was never
// hidden is not shown.
TEST(PlatformProcessTest, CursorEscapesGoOnlyToTheTerminal) {
  kvrtest::ChildOutcome outcome = RunInChild([] {
    if (setsid() < 0) return 90;  // no controlling terminal from here on
    PlatformHideCursor();
    PlatformShowCursor();
    return 0;
  });
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "");

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const char* slaveName = ptsname(master);
  ASSERT_NE(slaveName, nullptr);
  std::string slave = slaveName;
  outcome = RunInChild([&slave] {
    if (setsid() < 0) return 90;
    int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) return 91;
    PlatformShowCursor();  // never hidden: nothing
    PlatformHideCursor();
    PlatformShowCursor();
    PlatformShowCursor();  // shown already: nothing more
    close(fd);
    return 0;
  });
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "");
  // Each escape is a write of its own, and one read of the master may
  // return the first alone: read until both are in or nothing more comes.
  const std::string expected = "\x1b[?25l\x1b[?25h";
  std::string seen;
  pollfd ready{master, POLLIN, 0};
  while (seen.size() < expected.size() && poll(&ready, 1, 5000) > 0) {
    char chunk[32];
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  close(master);
  EXPECT_EQ(seen, expected);
}

// ------------------------------------------------------------ fault point

// Test builds with KVR_FAULT_INJECTION: the chosen call fails with the
// chosen code, and the text files pass the code on. A setting that cannot
// be read stops the run before it starts, naming the setting.
TEST_F(PlatformTest, InjectedFaultReachesTheTextFile) {
#ifndef KVR_FAULT_INJECTION
  GTEST_SKIP() << "built without KVR_FAULT_INJECTION";
#else
  std::string input(300, 'i');
  WriteFileBytes("in.txt", input);
  const struct {
    const char* Entry;
    const char* Value;
    int Status;
    const char* Codes;  // after the open, the reads and the close
  } cases[] = {
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:2:154", .Status = 0, .Codes = "0 154 0"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "open:1:152", .Status = 0, .Codes = "152 104 103"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "close:1:162", .Status = 0, .Codes = "0 0 162"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:9:154", .Status = 0, .Codes = "0 0 0"},
      {.Entry = "KVR_FAULT_CALLS", .Value = "read#1:EIO", .Status = 0, .Codes = "0 162 0"},
      {.Entry = "KVR_FAULT_CALLS", .Value = "close#1:EIO", .Status = 0, .Codes = "0 0 162"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "other:1:5", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:x:154", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "3:EIOX", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "reed#1:EIO", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "read:2:154", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_TIMEOUT", .Value = "soon", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_BREAK_AFTER", .Value = "unlnk#1", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT", .Value = "read:2:154", .Status = FaultSettingStatus, .Codes = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Entry) + "=" + c.Value);
    kvrtest::ChildOutcome outcome = RunInChild([&c] {
      setenv(c.Entry, c.Value, 1);
      int messages = open("messages", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (messages < 0 || dup2(messages, 2) < 0) return 91;
      InstallFaultPoint();
      PlatformInstallHandlers(TestStops);
      TextFile f = {};
      AssignFile(f, "in.txt");
      OpenForReading(f);
      std::string codes = std::to_string(TakeIOError());
      TextString line;
      ReadLine(f, 255, line);
      ReadLine(f, 255, line);
      codes += ' ';
      codes += std::to_string(TakeIOError());
      CloseFile(f);
      codes += ' ';
      codes += std::to_string(TakeIOError());
      return write(1, codes.data(), codes.size()) < 0 ? 92 : 0;
    });
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, c.Status);
    EXPECT_EQ(outcome.Output, c.Codes);
    const std::string messages = ReadFileBytes("messages");
    if (c.Status == 0)
      EXPECT_EQ(messages, "");
    else
      EXPECT_NE(messages.find(std::string("kvrfilter: ") + c.Entry), std::string::npos) << messages;
  }
#endif
}

}  // namespace
#endif  // _WIN32
