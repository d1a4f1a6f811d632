// The signals and the floating-point environment of
// runtime/platform/signals.h over POSIX: the stop handlers, the cursor's
// handlers for the signals that end or stop a run, the signals held off on
// the way out, and the environment given back.
#ifndef _WIN32

#include "runtime/platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/platform/posix_calls.h"
#include "runtime/platform/process.h"
#include "runtime/platform/test_hooks.h"

namespace {

// ---------------------------------------------------------------- signals

struct SavedDisposition {
  int Signal;
  struct sigaction Action;
};

SavedDisposition SavedDispositions[] = {{SIGINT, {}}, {SIGFPE, {}}, {SIGXFSZ, {}}};
constexpr int SavedDispositionCount = sizeof SavedDispositions / sizeof SavedDispositions[0];
bool HandlersInstalled = false;

// The floating-point environment the process was started with, given back
// on the way out. Where this layer knows the processor's own instructions
// for it, they save and load it, so that the program needs no maths
// library (whose loading is a good part of a short run's start).
#if defined(__x86_64__)
struct FloatingPointState {
  unsigned char X87[28];  // control, status and tag words, last instruction and operand
  uint32_t Mxcsr;
};

void SaveFloatingPointState(FloatingPointState& state) {
  // fnstenv also masks every x87 exception; fldenv puts the masks back.
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(state.X87));
  __asm__ volatile("stmxcsr %0" : "=m"(state.Mxcsr));
}

void RestoreFloatingPointState(const FloatingPointState& state) {
  __asm__ volatile("fldenv %0" : : "m"(state.X87));
  __asm__ volatile("ldmxcsr %0" : : "m"(state.Mxcsr));
}
#elif defined(__aarch64__)
struct FloatingPointState {
  uint64_t Control;
  uint64_t Status;
};

void SaveFloatingPointState(FloatingPointState& state) {
  __asm__ volatile("mrs %0, fpcr" : "=r"(state.Control));
  __asm__ volatile("mrs %0, fpsr" : "=r"(state.Status));
}

void RestoreFloatingPointState(const FloatingPointState& state) {
  __asm__ volatile("msr fpcr, %0" : : "r"(state.Control));
  __asm__ volatile("msr fpsr, %0" : : "r"(state.Status));
}
#else
// fegetenv and fesetenv fail only where the processor has no floating-point
// environment to get or set, and then there is none to give back either.
using FloatingPointState = fenv_t;
void SaveFloatingPointState(FloatingPointState& state) { (void)std::fegetenv(&state); }
void RestoreFloatingPointState(const FloatingPointState& state) { (void)std::fesetenv(&state); }
#endif

FloatingPointState SavedFloatingPointState;

// The run-time's ends of the run, as PlatformInstallHandlers was given them.
PlatformStops Stops = {nullptr, nullptr};

void UserBreakHandler(int) { Stops.UserBreak(); }

void DivideFaultHandler(int) { Stops.DivisionFault(); }

// sigaction, sigprocmask, raise and the signal-set calls fail only for a
// signal number the system does not have or cannot catch, an unknown way
// of changing the mask (EINVAL), or a pointer outside the process
// (EFAULT). The signals here are SIGINT, SIGFPE, SIGXFSZ, SIGPIPE,
// SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGCONT, all of which exist and may
// be caught, and the sets and actions are the process's own, so none of
// these calls can fail and their results are not looked at. The signal
// calls of this file go through these.

sigset_t SignalSet(std::initializer_list<int> signals) {
  sigset_t set;
  (void)sigemptyset(&set);
  for (int signal : signals) (void)sigaddset(&set, signal);
  return set;
}

void SetDisposition(int signal, const struct sigaction* action, struct sigaction* previous) {
  (void)sigaction(signal, action, previous);
}

void ChangeSignalMask(int how, std::initializer_list<int> signals) {
  sigset_t set = SignalSet(signals);
  (void)sigprocmask(how, &set, nullptr);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  (void)sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  SetDisposition(signal, &action, nullptr);
}

// ---------------------------------------------------------------- the cursor's signals
//
// A signal that ends or stops the process by its default would leave the
// terminal's cursor hidden. Each such signal that the run inherited at its
// default gets a handler that puts the cursor right and then lets the
// signal do just what its default does. An ending signal ends the process
// by the signal itself, so that the parent sees the same death (a shell:
// status 128 + n) and the files stay as such a death leaves them: nothing
// written out, nothing closed. A stop stops it; when the run goes on, the
// cursor is hidden again. A signal the parent had ignored (the hangup under
// nohup, the quit of a background job) keeps its ignore and a blocked one
// stays blocked: the run goes on through it as before.
//
// The handlers are installed once for the process and never put back:
// once the way out has shown the cursor, each does exactly what the
// default does, and putting the defaults back before that show would leave
// a moment in which the signal ends the run with the cursor hidden.

constexpr int EndingSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
bool CursorHandlersInstalled = false;

void SetDefault(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  SetDisposition(signal, &action, nullptr);
}

// Raised again at its default: the signal is held off inside its own
// handler, so it is pending until let through, and then it acts at once,
// on this thread.
void RaiseAtDefault(int signal) {
  SetDefault(signal);
  (void)raise(signal);
  ChangeSignalMask(SIG_UNBLOCK, {signal});
}

void EndingSignalHandler(int signal) {
  PlatformShowCursor();
  RaiseAtDefault(signal);
}

// The stop, as its default makes it: the process stops inside
// RaiseAtDefault and goes on from there when continued. (In a process
// group that no job-control shell looks after any more, the default
// discards the stop, and the run goes straight on.) The handler is put back
// with the signal held off again, so that a second stop waits for this
// handler's end and then goes through the handler in turn.
void StopSignalHandler(int) {
  const int saved = errno;
  PlatformShowCursorForStop();
  RaiseAtDefault(SIGTSTP);
  ChangeSignalMask(SIG_BLOCK, {SIGTSTP});
  Install(SIGTSTP, StopSignalHandler);
  PlatformHideCursorAfterStop();
  errno = saved;
}

// A run continued after a stop; also after it was continued in the
// background and then brought back to the foreground, which the stop's
// handler, already gone on, cannot see.
void ContinueSignalHandler(int) {
  const int saved = errno;
  PlatformHideCursorAfterStop();
  errno = saved;
}

bool InheritedAtDefault(int signal) {
  struct sigaction inherited;
  SetDisposition(signal, nullptr, &inherited);
  return (inherited.sa_flags & SA_SIGINFO) == 0 && inherited.sa_handler == SIG_DFL;
}

void InstallCursorHandlers() {
  if (CursorHandlersInstalled) return;
  CursorHandlersInstalled = true;
  for (int signal : EndingSignals)
    if (InheritedAtDefault(signal)) Install(signal, EndingSignalHandler);
  if (InheritedAtDefault(SIGTSTP)) {
    Install(SIGTSTP, StopSignalHandler);
    Install(SIGCONT, ContinueSignalHandler);
  }
}

// Gives the standard handle fd the open handle opened, and closes opened.
// A dup2 that fails (it can only run out of handles, and none is free
// below 3 but fd itself) leaves fd closed, as the run found it: the next
// open then takes its number, as it would have without this step. The
// close of the spare handle releases it whatever it reports.
void MoveOntoStandardHandle(int opened, int fd) {
  (void)RetryInterrupted([&] { return dup2(opened, fd); });
  (void)close(opened);
}

// A closed standard handle would be handed out again by the next open and
// then never closed, and the report would go into that file: give each
// closed one to the null device before anything else is opened.
void OccupyStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = SystemOpen("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) MoveOntoStandardHandle(opened, fd);
  }
}

}  // namespace

void PlatformInstallHandlers(const PlatformStops& stops) {
  Stops = stops;
  OccupyStandardHandles();
  // After the standard handles are taken, so that a test's log cannot take one.
  if (TestHooksInUse.Start != nullptr) TestHooksInUse.Start();
  for (SavedDisposition& saved : SavedDispositions) SetDisposition(saved.Signal, nullptr, &saved.Action);
  SaveFloatingPointState(SavedFloatingPointState);
  HandlersInstalled = true;
  // A user break ends the run whatever the parent had set up for it: an
  // inherited ignore or block would let a break go unnoticed.
  Install(SIGINT, UserBreakHandler);
  ChangeSignalMask(SIG_UNBLOCK, {SIGINT});
  Install(SIGFPE, DivideFaultHandler);
  Install(SIGXFSZ, SIG_IGN);
  InstallCursorHandlers();
}

void PlatformRestoreHandlers() {
  if (!HandlersInstalled) return;
  // Called on the way out only: a break during the exit must not replace
  // the status with a death by signal, so it is held off from here on; so
  // are the signals the report line would otherwise raise: the file-size
  // signal when standard output is a file at its size limit, the broken
  // pipe when it is a pipe whose reader has gone. The write then just
  // fails, and the status stays the code. A stop is held off too, and so
  // is the handler of a continue: the cursor's show on the way out is the
  // last word on it, and a stop that waits ends with the process.
  ChangeSignalMask(SIG_BLOCK, {SIGINT, SIGXFSZ, SIGPIPE, SIGTSTP, SIGCONT});
  for (int i = SavedDispositionCount - 1; i >= 0; --i)
    SetDisposition(SavedDispositions[i].Signal, &SavedDispositions[i].Action, nullptr);
  RestoreFloatingPointState(SavedFloatingPointState);
  HandlersInstalled = false;
}

void PlatformHoldOffUserBreak() {
  // The helper threads block every signal, so a break held off here stays
  // pending until the process ends, and the process ends with its status.
  ChangeSignalMask(SIG_BLOCK, {SIGINT});
}

#endif  // _WIN32
