// The call log of the fault-injection build (KVR_FAULT_LOG), read back:
// one line per system call of the file services,
//   <n> <call> <arguments> = <result>[ <errno name>][ short][ injected]
// and a last line "exit <status> open <handles | none>". The calls are the
// kinds of runtime/platform/system_calls.h.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "runtime/platform/system_calls.h"

struct LoggedCall {
  long Index = 0;
  SystemCallKind Kind = SystemCallOpen;
  std::vector<std::string> Arguments;
  long Result = 0;      // < 0: the call failed with Error
  std::string Error;
  bool Injected = false;
};

struct CallLog {
  std::vector<LoggedCall> Calls;
  bool Ended = false;  // the "exit" line was written
  int ExitStatus = -1;
  std::set<int> OpenAtExit;
  std::string Problem;  // a line that could not be read
};

// The log from its text, the calls in the order of their numbers (calls
// made at the same time on different threads may be logged in another
// order); Problem names the first line that does not fit, a call of a kind
// not in the list or a number missing.
CallLog ParseLog(const std::string& text);
// The kind's name as the log shows it.
inline const char* NameOf(SystemCallKind kind) { return SystemCallKinds[kind].Name; }
// True for the calls whose first argument is a handle.
inline bool TakesHandle(SystemCallKind kind) { return SystemCallKinds[kind].TakesHandle; }
// That handle, or -1.
int HandleOf(const LoggedCall& call);
// "<n> <call> <arguments>", for messages.
std::string Describe(const LoggedCall& call);
