// What the three files of the fault point share (runtime/platform/
// fault_injection.h has its settings whole): the settings of the system
// calls as fault_injection.cpp reads them, the wrappers of fault_calls.cpp
// that follow them, and the log of fault_log.cpp that the wrappers write.
// Nothing but those three includes this.
#pragma once
#ifndef _WIN32
#include <cstddef>
#include <cstdint>

#include "runtime/platform/system_calls.h"

// ---------------------------------------------------------------- settings

// The error of a "short" read or write.
constexpr int FaultShort = -1;

constexpr int MaxSystemFaults = 8;
struct SystemFault {
  long When;  // the number of the failing call, over every kind or within Kind
  int Error;  // its errno value, or FaultShort
  int Kind;   // the kind counted (SystemCallKind), or -1 for every kind
};

// KVR_FAULT_CALLS's calls and KVR_FAULT_BREAK_AFTER's call (its kind and
// its number within the kind; BreakAfterKind -1 for none), as read at
// start-up; only read while the run goes on.
struct SystemCallFaults {
  SystemFault Faults[MaxSystemFaults];
  int Count;
  int BreakAfterKind;
  long BreakAfterWhen;
};
extern SystemCallFaults CallFaults;

// ---------------------------------------------------------------- wrappers

// Starts the counts afresh and swaps the wrappers into the rows of the
// system calls (TestHooksInUse.Calls).
void StartCountedCalls();

// ---------------------------------------------------------------- the log

// What one call is to do: its number over every kind, the errno value it
// fails with, FaultShort, or 0 to be made, and whether a user break follows
// it.
struct CallFault {
  long Number;
  int Error;
  bool BreakAfter;
};

// The arguments of a call as its line shows them: texts (nullptr: none)
// and numbers (< 0: none).
struct CallArguments {
  const char* Name = nullptr;
  const char* Other = nullptr;
  long Handle = -1;
  long Count = -1;
};

// The open flags as the log shows them: "rdonly", "wronly+creat+excl", ...
struct FlagsText {
  char Text[64];
};
FlagsText OpenFlagsText(int flags);

// Opens the log at path for appending (a log of an earlier start is closed
// first; nullptr or "" for none) and notes the handles open before the
// run, which its last line leaves out. False when it cannot be opened.
bool StartLog(const char* path);
// The call's line; errno is left as it was.
void TraceCall(SystemCallKind kind, const CallFault& fault, const CallArguments& arguments, long result);
// The log's last line: the status and the handles the run opened and left
// open.
void TraceExit(uint8_t status);

#endif  // _WIN32
