// The three ends of a run, watched from outside: the report line on
// standard output, the exit status, and the handlers put back.
#include "runtime/error_stop.h"

#include <fcntl.h>
#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <unistd.h>

#include <cfenv>
#include <cstring>
#include <string>

#include "runtime/platform/signals.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace {

using kvrtest::ChildOutcome;
using kvrtest::RunInChild;
using kvrtest::Visible;

constexpr int ReturnedFromStop = 99;

TEST(ErrorStopTest, ReportLineAndStatus) {
  const struct {
    uint16_t Code;
    CallSite Site;
    const char* Report;
    int Status;
  } cases[] = {
      {2, CallSite::RenameToBackup, "Runtime error 002 at 0004:0021.\r\n", 2},
      {5, CallSite::LockDirectory, "Runtime error 005 at 0004:003D.\r\n", 5},
      {17, CallSite::ReadHk, "Runtime error 017 at 0007:009B.\r\n", 17},
      {105, CallSite::WriteHeader, "Runtime error 105 at 0007:0158.\r\n", 105},
      {200, CallSite::CircleRatio, "Runtime error 200 at 0003:0081.\r\n", 200},
      {256 + 3, CallSite::EraseBackup, "Runtime error 003 at 0004:0038.\r\n", 3},
      // No site at all still reports, never as "no error".
      {162, CallSite::None, "Runtime error 162 at 00FF:FFFF.\r\n", 162},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Report);
    ChildOutcome outcome = RunInChild([&c] {
      RuntimeStartUp(0, nullptr);
      ErrorStop(c.Code, c.Site);
      return ReturnedFromStop;
    });
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, c.Status);
    EXPECT_EQ(outcome.Output, c.Report) << Visible(outcome.Output);
  }
}

TEST(ErrorStopTest, CheckIOStopsOnlyOnAPendingCode) {
  ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    PendingIOError = 0;
    CheckIO(CallSite::TestEndOfInput);
    PendingIOError = 104;
    CheckIO(CallSite::ReadInputLine);
    return ReturnedFromStop;
  });
  EXPECT_EQ(outcome.Status, 104);
  EXPECT_EQ(outcome.Output, "Runtime error 104 at 0005:0023.\r\n");
}

TEST(ErrorStopTest, ExitProgramWritesNothing) {
  for (uint16_t code : {0, 1, 255, 256 + 7}) {
    ChildOutcome outcome = RunInChild([code] {
      RuntimeStartUp(0, nullptr);
      ExitProgram(code);
      return ReturnedFromStop;
    });
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, code & 0xFF);
    EXPECT_EQ(outcome.Output, "");
  }
}

// No flushing on the way out: what sits in a text file's buffer is lost.
class StopWithFilesTest : public kvrtest::ScratchTest {};

TEST_F(StopWithFilesTest, StopLeavesBufferedOutputUnwritten) {
  ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    TextFile f = {};
    AssignFile(f, "out.txt");
    CreateForWriting(f);
    unsigned char text[200];
    std::memset(text, 'o', sizeof text);
    WriteText(f, text, 200);
    ErrorStop(207, CallSite::RoundDivide);
    return ReturnedFromStop;
  });
  EXPECT_EQ(outcome.Status, 207);
  EXPECT_EQ(kvrtest::FileSize("out.txt"), 128);
}

// POSIX signals and descriptors from here on; the Win32 stop handlers have
// their tests in runtime/platform/win32_test.cpp.
#ifndef _WIN32
// What a child does after its signal is raised, when that does not end it.
enum class Then { Return, ExitProgram, ErrorStop };

// Each row: a signal raised in a child, with what comes before and after
// it, and how the run must end. Past the commit point a break no longer
// ends the run: the status is the one the run ends with, the normal end's
// or a stop's. A break that the parent had ignored or blocked still ends
// the run: a filter started from a background job must not run on after
// Ctrl-C.
TEST(StopHandlerTest, EachSignalEndsTheRunWithItsStatusAndReport) {
  const struct {
    const char* What;
    bool IgnoredAndBlocked;   // by the parent, before the start-up
    bool PastCommitPoint;
    int Signal;
    Then After;
    uint16_t Code;            // of ExitProgram or ErrorStop
    int Status;
    const char* Report;
  } cases[] = {
      {"a user break", false, false, SIGINT, Then::Return, 0, 255, ""},
      {"a break past the commit point, then the end", false, true, SIGINT, Then::ExitProgram, 0, 0, ""},
      {"a break past the commit point, then a stop", false, true, SIGINT, Then::ErrorStop, 5, 5,
       "Runtime error 005 at 0004:0038.\r\n"},
      {"a break the parent had ignored and blocked", true, false, SIGINT, Then::ExitProgram, 7, 255, ""},
      {"a division fault", false, false, SIGFPE, Then::Return, 0, 200, "Runtime error 200 at 000D:0148.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    ChildOutcome outcome = RunInChild([&c] {
      if (c.IgnoredAndBlocked) {
        signal(SIGINT, SIG_IGN);
        sigset_t breakSignal;
        sigemptyset(&breakSignal);
        sigaddset(&breakSignal, SIGINT);
        sigprocmask(SIG_BLOCK, &breakSignal, nullptr);
      }
      RuntimeStartUp(0, nullptr);
      if (c.PastCommitPoint) HoldOffUserBreak();
      raise(c.Signal);
      if (c.After == Then::ExitProgram) ExitProgram(c.Code);
      if (c.After == Then::ErrorStop) ErrorStop(c.Code, CallSite::EraseBackup);
      return ReturnedFromStop;
    });
    EXPECT_TRUE(outcome.Exited) << "ended by signal " << outcome.Status;
    EXPECT_EQ(outcome.Status, c.Status);
    EXPECT_EQ(outcome.Output, c.Report) << Visible(outcome.Output);
  }
}

// The signals that end a process by their default still do, after the
// cursor's handler: the death is the signal's own. One that the parent had
// ignored or blocked (the hangup under nohup) leaves the run going on, as
// it did before the handler.
TEST(StopHandlerTest, EndingSignalsEndAsTheirDefaultOrAsTheParentLeftThem) {
  for (int ending : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(ending);
    ChildOutcome ended = RunInChild([ending] {
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      RuntimeStartUp(0, nullptr);
      raise(ending);
      return ReturnedFromStop;
    });
    EXPECT_FALSE(ended.Exited) << "exited with " << ended.Status;
    EXPECT_EQ(ended.Status, ending);
    for (bool block : {false, true}) {
      ChildOutcome kept = RunInChild([ending, block] {
        if (block) {
          sigset_t set;
          sigemptyset(&set);
          sigaddset(&set, ending);
          sigprocmask(SIG_BLOCK, &set, nullptr);
        } else {
          signal(ending, SIG_IGN);
        }
        RuntimeStartUp(0, nullptr);
        raise(ending);
        ExitProgram(7);
        return ReturnedFromStop;
      });
      EXPECT_TRUE(kept.Exited) << (block ? "blocked: " : "ignored: ") << "ended by signal " << kept.Status;
      EXPECT_EQ(kept.Status, 7);
    }
  }
}

#if defined(__x86_64__) || defined(__i386__)
// A real integer division by zero raises the processor's fault, which ends
// the run as the raised one does.
TEST(StopHandlerTest, IntegerDivisionByZeroIsErrorStop200) {
  ChildOutcome outcome = RunInChild([] {
    RuntimeStartUp(0, nullptr);
    int dividend = 7, zero = 0, quotient;
    __asm__ volatile("cltd\n\tidivl %2" : "=a"(quotient) : "a"(dividend), "r"(zero) : "edx");
    return quotient + ReturnedFromStop;
  });
  EXPECT_EQ(outcome.Status, 200);
  EXPECT_EQ(outcome.Output, "Runtime error 200 at 000D:0148.\r\n") << Visible(outcome.Output);
}
#endif

bool SameDisposition(const struct sigaction& a, const struct sigaction& b) {
  // The C library may add flags of its own (SA_RESTORER) when it installs.
  const int meaningful = SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND;
  return a.sa_handler == b.sa_handler && (a.sa_flags & meaningful) == (b.sa_flags & meaningful);
}

// Everything the start-up replaces comes back at the exit: the signal
// dispositions and the floating-point control state.
TEST(StopHandlerTest, RestoreHandlersPutsBackWhatStartUpReplaced) {
  ChildOutcome outcome = RunInChild([] {
    const int signals[] = {SIGINT, SIGFPE, SIGXFSZ};
    struct sigaction before[3], during[3], after[3];
    signal(SIGXFSZ, SIG_DFL);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &before[i]);
    std::fesetround(FE_UPWARD);
#if defined(__x86_64__) || defined(__i386__)
    unsigned short controlBefore = 0x0A7F, controlAfter = 0;  // 53 bits, upward
    __asm__ volatile("fldcw %0" : : "m"(controlBefore));
#endif
    PlatformInstallHandlers(RunTimeStops);
    for (int i = 0; i < 3; ++i) sigaction(signals[i], nullptr, &during[i]);
    if (during[0].sa_handler == SIG_DFL || during[1].sa_handler == SIG_DFL) return 1;
    if (during[2].sa_handler != SIG_IGN) return 2;
    std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || defined(__i386__)
    unsigned short runControl = 0x037F;
    __asm__ volatile("fldcw %0" : : "m"(runControl));
#endif
    PlatformRestoreHandlers();
    for (int i = 0; i < 3; ++i) {
      sigaction(signals[i], nullptr, &after[i]);
      if (!SameDisposition(before[i], after[i])) return 10 + i;
    }
    if (std::fegetround() != FE_UPWARD) return 20;
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("fnstcw %0" : "=m"(controlAfter));
    if (controlAfter != controlBefore) return 21;
#endif
    return 0;
  });
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
}

// A run started with standard output closed must not hand handle 1 to a
// file: the report would be written into it.
TEST_F(StopWithFilesTest, ClosedStandardOutputIsNotReusedForFiles) {
  ChildOutcome outcome = RunInChild([] {
    close(1);
    RuntimeStartUp(0, nullptr);
    TextFile f = {};
    AssignFile(f, "out.txt");
    CreateForWriting(f);
    if (f.Handle <= 2) return 1;
    ErrorStop(5, CallSite::LockDirectory);
    return ReturnedFromStop;
  });
  EXPECT_EQ(outcome.Status, 5);
  EXPECT_EQ(kvrtest::ReadFileBytes("out.txt"), "");
}

// Standard output redirected to a file that has reached the size limit: the
// report cannot be written, but the status must still be the code, not a
// death by the file-size signal.
TEST_F(StopWithFilesTest, ReportIntoAFileAtItsSizeLimitKeepsTheStatus) {
  ChildOutcome outcome = RunInChild([] {
    int out = open("report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) != 1) return 1;
    struct rlimit limit = {10, 10};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    RuntimeStartUp(0, nullptr);
    ErrorStop(101, CallSite::WriteCircle);
    return ReturnedFromStop;
  });
  EXPECT_TRUE(outcome.Exited) << "ended by signal " << outcome.Status;
  EXPECT_EQ(outcome.Status, 101);
  EXPECT_EQ(kvrtest::ReadFileBytes("report.txt"), "Runtime er");
}
#endif  // _WIN32

}  // namespace
