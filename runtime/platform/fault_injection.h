// The fault point of the builds made for tests (KVR_FAULT_INJECTION: the
// fault, sanitizer and fuzz presets): failures the system will not produce
// on demand, at any chosen moment of a run, and a log of every system call
// the file services make. InstallFaultPoint puts its hooks in the
// program's record of test hooks (runtime/platform/test_hooks.h); the
// shipped program never links it, and carries no trace of it.
//
// On POSIX the fault point is a table swap: at start-up the rows of the
// system calls (TestHooksInUse.Calls, runtime/platform/system_calls.h) are
// replaced by wrappers that count each call, fail the chosen ones and log
// them, and call the direct row otherwise (fault_calls.cpp, the log in
// fault_log.cpp). No lock is held across any call: the counts are atomic,
// and each line of the log goes out in one append.
//
// Settings, read from the environment at start-up (fault_injection.cpp). Each
// entry has one grammar; an entry whose name begins with KVR_FAULT but is
// none of these, or whose value cannot be read, stops the run before it
// starts, with a message naming the entry on standard error and the
// status FaultSettingStatus.
//
//   KVR_FAULT_CALLS=<call>:<error>[,<call>:<error>...]     (POSIX)
//     The system call <call> of the file services fails with the errno
//     value named <error> (EIO, ENOSPC, EACCES, EINTR, ...) just where the
//     system would have returned it, so that the mapping to the program's
//     codes and the retrying of EINTR run exactly as for a real failure.
//     <call> is <n>, the n-th call over every kind (counted from 1 in the
//     order they are made), or <kind>#<n>, the n-th call of that kind as
//     the log names it ("write#17"), which stays the same call when the
//     block I/O's helper threads make some of the calls in an order of
//     their own. A failing call does nothing, except close, which releases
//     its handle first as the system does. <error> "short" makes a read or
//     a write move half the bytes asked for. At most eight calls.
//   KVR_FAULT_SERVICE=<service>:<n>:<code>                 (POSIX and Windows)
//     The n-th call of one file service (open, create, close, read, write,
//     delete, rename) fails with the program's error code <code> without
//     reaching the system (a close still releases its handle): for the
//     hardware codes no errno value leads to (151..161).
//   KVR_FAULT_LOG=<file>                                   (POSIX)
//     Appends one line per system call of the file services,
//       <n> <call> <arguments> = <result>[ <errno name>][ short][ injected]
//     and one at the end of the run,
//       exit <status> open <handles opened during the run and still open | none>
//     <n> is the call's number as KVR_FAULT_CALLS counts it. A line goes
//     out when its call returns: calls that the helper threads make at the
//     same time as others may show in another order than their numbers.
//   KVR_FAULT_BREAK_AFTER=<kind>#<n>                       (POSIX)
//     Right after the n-th call of that kind, as the log names it
//     ("unlink#1"), the thread that made it raises a user break: a Ctrl-C
//     that came the moment the call returned, after its line in the log.
//   KVR_FAULT_TIMEOUT=<seconds>                            (POSIX)
//     Ends a run still going after that long with SIGALRM.
//   KVR_FAULT_PLANT_AFTER_RENAME=<what>                    (POSIX)
//     Right after the run's first successful rename, something takes the
//     old name: what another process could put there before the name is
//     created anew. <what> is symlink:<target> (a symbolic link to
//     <target>), hardlink:<target> (a second name of the existing file
//     <target>), fifo or directory (an empty one). It is not one of the
//     run's calls: it is neither counted nor logged.
//
// Wrapping a new system call takes a kind in KVR_SYSTEM_CALL_KINDS, a row
// in SystemCallTable and its wrapper in fault_calls.cpp.
#pragma once
#include <cstdint>

#include "runtime/platform/test_hooks.h"

// The file services of KVR_FAULT_SERVICE by name, in the order of
// FileService.
inline constexpr const char* FaultServiceNames[FileServiceCount] = {"open",   "create", "close", "read",
                                                                    "write",  "delete", "rename"};

// The exit status of a run stopped by a setting that cannot be read.
constexpr int FaultSettingStatus = TestSettingStatus;

// Puts the fault point's hooks in TestHooksInUse: at start-up (once the
// standard handles are taken, so that the log cannot take one of them) it
// reads the settings, starts the counts and the log afresh and swaps its
// wrappers into the rows of the system calls.
void InstallFaultPoint();
