// The signals and the floating-point environment of
// runtime/platform/signals.h over Win32: the console's break, the division
// fault as a vectored exception, the critical-error box switched off, and
// the caller's floating-point state given back.
#ifdef _WIN32

#include "runtime/platform/signals.h"

#include <windows.h>

#include <cfenv>
#include <cstdint>

#include "runtime/platform/test_hooks.h"

namespace {

// ---------------------------------------------------------------- handlers

bool HandlersInstalled = false;
PVOID DivideFaultHandlerHandle = nullptr;
UINT SavedErrorMode = 0;
fenv_t SavedFloatingPointState;
#if defined(__x86_64__) || defined(__i386__)
uint16_t SavedX87ControlWord = 0;
#endif
// The thread that began the end of the run. A break is handled on a thread
// of its own, so a break and an error stop of the main thread can meet on
// the way out: the first one ends the process, the second waits for that.
volatile LONG StoppingThread = 0;

// Whether a break may still end the run. The break's thread and the
// commit point each try to move it from BreakOpen; the one that does
// decides: a break taken ends the run with 255, a hold ignores every later
// break.
constexpr LONG BreakOpen = 0, BreakTaken = 1, BreakHeld = 2;
volatile LONG BreakState = BreakOpen;

// The run-time's ends of the run, as PlatformInstallHandlers was given them.
PlatformStops Stops = {nullptr, nullptr};

BOOL WINAPI UserBreakHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedCompareExchange(&BreakState, BreakTaken, BreakOpen) == BreakHeld) return TRUE;
  Stops.UserBreak();
  return TRUE;  // not reached: the user break's end never returns
}

// Installed on the way out in place of UserBreakHandler: a break during the
// exit must not replace the status with the system's own break status.
BOOL WINAPI HeldBreakHandler(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Every division fault, integer or floating-point, ends the run the same way.
LONG WINAPI DivideFaultHandler(EXCEPTION_POINTERS* exception) {
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      Stops.DivisionFault();
      return EXCEPTION_CONTINUE_SEARCH;  // not reached: the division fault's end never returns
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
}

// SetConsoleCtrlHandler fails only for a handler list it cannot grow, and
// the list here never holds more than the two handlers of this file;
// RemoveVectoredExceptionHandler only for a handle it did not hand out. On
// the way out there is nothing left to do about either, so their results
// are not looked at. The handler calls of this file go through these two.
void SetBreakHandler(PHANDLER_ROUTINE handler, BOOL add) { (void)SetConsoleCtrlHandler(handler, add); }

void RemoveDivideFaultHandler(PVOID handle) { (void)RemoveVectoredExceptionHandler(handle); }
}  // namespace

void PlatformInstallHandlers(const PlatformStops& stops) {
  if (HandlersInstalled) return;
  Stops = stops;
  if (TestHooksInUse.Start != nullptr) TestHooksInUse.Start();
  StoppingThread = 0;
  // No system box for a drive that is not ready and the like: the call
  // fails with the critical error's code instead.
  // SetErrorMode cannot fail: it answers the mode it replaced, which the
  // second call has no use for.
  SavedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  (void)SetErrorMode(SavedErrorMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // fegetenv and fesetenv fail only where the processor has no
  // floating-point environment, and then there is none to give back.
  (void)std::fegetenv(&SavedFloatingPointState);
#if defined(__x86_64__) || defined(__i386__)
  // The Windows default x87 precision is 53 bits; the arithmetic loads its
  // own control word at its start-up, and the caller's comes back at exit.
  __asm__ volatile("fnstcw %0" : "=m"(SavedX87ControlWord));
#endif
  HandlersInstalled = true;
  BreakState = BreakOpen;
  SetBreakHandler(HeldBreakHandler, FALSE);
  // A user break ends the run whatever the parent had set up for it: an
  // inherited ignore of Ctrl-C would let a break go unnoticed.
  SetBreakHandler(nullptr, FALSE);
  SetBreakHandler(UserBreakHandler, TRUE);
  // Null when the handler cannot be added: a division fault then ends the
  // process as the system ends it, which is all a run without the handler
  // could do; the way out removes only a handler that was added.
  DivideFaultHandlerHandle = AddVectoredExceptionHandler(1, DivideFaultHandler);
}

void PlatformRestoreHandlers() {
  // Looked at before anything else: a break whose handler was entered just
  // before the main thread's stop removed it still finds the stop begun.
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG first = InterlockedCompareExchange(&StoppingThread, self, 0);
  if (first != 0 && first != self) {
    // Another thread is ending the run: it ends this one with it.
    for (;;) Sleep(INFINITE);
  }
  if (!HandlersInstalled) return;
  SetBreakHandler(HeldBreakHandler, TRUE);
  SetBreakHandler(UserBreakHandler, FALSE);
  if (DivideFaultHandlerHandle != nullptr) RemoveDivideFaultHandler(DivideFaultHandlerHandle);
  DivideFaultHandlerHandle = nullptr;
  (void)std::fesetenv(&SavedFloatingPointState);
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fldcw %0" : : "m"(SavedX87ControlWord));
#endif
  (void)SetErrorMode(SavedErrorMode);
  HandlersInstalled = false;
}

void PlatformHoldOffUserBreak() {
  // A break taken first is ending the run on its own thread: this thread
  // waits for that end, with the backup still in place.
  if (InterlockedCompareExchange(&BreakState, BreakHeld, BreakOpen) == BreakTaken)
    for (;;) Sleep(INFINITE);
}

#endif  // _WIN32
