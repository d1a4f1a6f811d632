// Fault-injection builds only (KVR_FAULT_INJECTION): failures the system
// will not produce on demand, at any chosen moment of a run, and a log of
// every system call the file services make. In every other build the
// macros below are the plain call or nothing, and fault_injection.cpp is
// empty, so that the program carries no trace of them.
//
// Settings, read from the environment at start-up (KVR_FAULT_START):
//
//   KVR_FAULT=<n>:<error>[,<n>:<error>...]            (POSIX)
//     The n-th system call of the file services (counted from 1 over every
//     kind, in the order they are made; or, written <kind>#<n>, the n-th
//     call of that kind as the log names it, "write#17", which stays the
//     same call when the block I/O's helper threads make some of the calls
//     in an order of their own) fails with the errno value named
//     <error> (EIO, ENOSPC, EACCES, EINTR, ...) just where the system would
//     have returned it, so that the mapping to the program's codes and the
//     retrying of EINTR run exactly as for a real failure. A failing call
//     does nothing, except close, which releases its handle first as the
//     system does. <error> "short" makes a read or a write move half the
//     bytes asked for.
//   KVR_FAULT=<service>:<n>:<code>                    (POSIX and Windows)
//     The n-th call of one file service (open, create, close, read, write,
//     delete, rename) fails with the program's error code without reaching
//     the system (a close still releases its handle): for the hardware
//     codes no errno value leads to (151..161).
//   KVR_FAULT_LOG=<file>                              (POSIX)
//     Appends one line per system call of the file services,
//       <n> <call> <arguments> = <result>[ <errno name>][ short][ injected]
//     and one at the end of the run,
//       exit <status> open <handles opened during the run and still open | none>
//   KVR_FAULT_BREAK_AFTER=<call>#<n>                  (POSIX)
//     Right after the n-th call of that kind, as the log names it
//     ("unlink#1"), the thread that made it raises a user break: a Ctrl-C
//     that came the moment the call returned. A setting that cannot be
//     read ends the run with status 2 before anything is done.
//   KVR_FAULT_TIMEOUT=<seconds>                       (POSIX)
//     Ends a run still going after that long with SIGALRM.
//   KVR_FAULT_LINK_AFTER_RENAME=<target>              (POSIX)
//     Right after the run's first successful rename, a symbolic link to
//     <target> takes the old name: what another process could put there
//     before the name is created anew. The link is not one of the run's
//     calls: it is neither counted nor logged.
//
// Wrapping a new system call takes one KVR_SYSTEM_CALL in its System*
// wrapper of the platform file: the call is then counted, can be made to
// fail by number and shows in the log under the name given there.
#pragma once
#include <cstdint>

// The file services of the per-service form, in the order of their names.
enum FaultService {
  FaultOpen,
  FaultCreate,
  FaultClose,
  FaultRead,
  FaultWrite,
  FaultDelete,
  FaultRename,
  FaultServiceCount
};

#ifdef KVR_FAULT_INJECTION

// Reads the settings and starts the count and the log afresh. On POSIX it
// is called once the standard handles are taken, so that the log cannot
// take one of them.
void FaultInjectionStart();

// True when this call of the service is the one to fail; *code is then the
// code it fails with. Counts the call.
bool FaultInjected(FaultService service, uint16_t* code);

#ifndef _WIN32
// The <error> "short" of NextSystemFault.
constexpr int FaultShort = -1;

// Counts one system call of the kind the log names call: 0 to make it, else
// the errno value it fails with, or FaultShort. From here to the end of
// TraceCall no other thread counts a call, so that the log's numbers follow
// its lines.
int NextSystemFault(const char* call);

// Appends the line of one system call to the log, if there is one; errno is
// left as it was. result < 0 is a failure with errno's value; name and
// other (nullptr: none), handle and count (< 0: none) are its arguments.
void TraceCall(const char* call, const char* name, const char* other, long handle, long count, long result,
               int fault);

// Appends the last line of the log: the status and the handles the run
// opened and left open.
void TraceExit(uint8_t status);

// The open flags as the log shows them: "rdonly", "wronly+creat+excl", ...
struct FaultFlagsText {
  char Text[64];
};
FaultFlagsText FaultOpenFlags(int flags);

// result = expression, unless the call is to fail; then result = -1 and
// errno is the chosen error. Either way the call goes into the log under
// the name call with its arguments (name and other: texts or nullptr;
// handle and count: numbers or -1). Within the expression KVR_ASKED(count)
// is the count a "short" fault leaves.
#define KVR_SYSTEM_CALL(result, expression, call, name, other, handle, count)           \
  do {                                                                                  \
    int kvrFault = NextSystemFault(call);                                               \
    if (kvrFault > 0) {                                                                 \
      errno = kvrFault;                                                                 \
      result = -1;                                                                      \
    } else {                                                                            \
      result = (expression);                                                            \
    }                                                                                   \
    TraceCall(call, name, other, handle, count, static_cast<long>(result), kvrFault);   \
  } while (0)

// The same for a call that must be made even when it is to fail, because
// the system does its work whatever it reports (close releases the handle).
#define KVR_SYSTEM_CALL_ALWAYS_MADE(result, expression, call, name, other, handle, count) \
  do {                                                                                  \
    int kvrFault = NextSystemFault(call);                                               \
    result = (expression);                                                              \
    if (kvrFault > 0) {                                                                 \
      errno = kvrFault;                                                                 \
      result = -1;                                                                      \
    }                                                                                   \
    TraceCall(call, name, other, handle, count, static_cast<long>(result), kvrFault);   \
  } while (0)

#define KVR_ASKED(count) (kvrFault == FaultShort ? (count) / 2 : (count))

#define KVR_TRACE_EXIT(status) TraceExit(status)

// After a successful rename of oldName: KVR_FAULT_LINK_AFTER_RENAME's link.
void FaultAfterRename(const char* oldName);
#define KVR_AFTER_RENAME(oldName) FaultAfterRename(oldName)

// First in the user break's handler. The handler never returns to a call
// it has interrupted on the work's thread, and that call holds the count
// and the log from its count to its line: the hold is let go, so that the
// calls of the block writes the stop waits for can still be made. The
// interrupted call has no line.
void FaultInjectionBreak();
#define KVR_FAULT_BREAK() FaultInjectionBreak()
#endif

#define KVR_FAULT_START() FaultInjectionStart()

// At the top of a file service: returns the injected code from the service
// after running the statements given (what a failing call must still do,
// such as releasing a handle) when this call is the one to fail.
#define KVR_INJECT_FAULT(service, ...)     \
  do {                                     \
    uint16_t injected;                     \
    if (FaultInjected(service, &injected)) { \
      __VA_ARGS__;                         \
      return injected;                     \
    }                                      \
  } while (0)

#else

#define KVR_FAULT_START() ((void)0)
#define KVR_INJECT_FAULT(service, ...) ((void)0)
#define KVR_SYSTEM_CALL(result, expression, call, name, other, handle, count) result = (expression)
#define KVR_SYSTEM_CALL_ALWAYS_MADE(result, expression, call, name, other, handle, count) result = (expression)
#define KVR_ASKED(count) (count)
#define KVR_TRACE_EXIT(status) ((void)0)
#define KVR_AFTER_RENAME(oldName) ((void)0)
#define KVR_FAULT_BREAK() ((void)0)

#endif
