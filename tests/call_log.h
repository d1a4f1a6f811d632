// The call log of the fault-injection build (KVR_FAULT_LOG), read back:
// one line per system call of the file services,
//   <n> <call> <arguments> = <result>[ <errno name>][ short][ injected]
// and a last line "exit <status> open <handles | none>".
#pragma once
#include <set>
#include <string>
#include <vector>

struct LoggedCall {
  long Index = 0;
  std::string Kind;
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

// The whole of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// The log from its text; Problem names the first line that does not fit.
CallLog ParseLog(const std::string& text);
// True for the calls whose first argument is a handle.
bool TakesHandle(const std::string& kind);
// That handle, or -1.
int HandleOf(const LoggedCall& call);
// "<n> <call> <arguments>", for messages.
std::string Describe(const LoggedCall& call);
