// The signals and the floating-point environment of
// runtime/platform/signals.h over POSIX: the stop handlers, the signals
// held off on the way out, and the environment given back.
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

// sigaction, sigprocmask and the signal-set calls fail only for a signal
// number the system does not have or cannot catch, an unknown way of
// changing the mask (EINVAL), or a pointer outside the process (EFAULT).
// The signals here are SIGINT, SIGFPE, SIGXFSZ and SIGPIPE, all of which
// exist and may be caught, and the sets and actions are the process's own,
// so none of these calls can fail and their results are not looked at. The
// signal calls of this file go through these three.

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
}

void PlatformRestoreHandlers() {
  if (!HandlersInstalled) return;
  // Called on the way out only: a break during the exit must not replace
  // the status with a death by signal, so it is held off from here on; so
  // are the signals the report line would otherwise raise: the file-size
  // signal when standard output is a file at its size limit, the broken
  // pipe when it is a pipe whose reader has gone. The write then just
  // fails, and the status stays the code.
  ChangeSignalMask(SIG_BLOCK, {SIGINT, SIGXFSZ, SIGPIPE});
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
