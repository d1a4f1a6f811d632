// Child runs for the test and bench code (POSIX): a program started in a
// directory of its choosing with nothing of the starting process's
// settings, waited for under a watchdog, and the whole of a pipe read back.
// Failures are results; the caller decides what a failure means to it.
#pragma once
#ifndef _WIN32

#include <sys/types.h>

#include <string>
#include <vector>

namespace kvrtest {

// The words of a command or the entries of an environment as exec takes
// them: pointers into strings, closed by a null pointer. strings must
// outlive the result.
std::vector<char*> PointerArray(std::vector<std::string>& strings);

// What a started program's standard streams are. Standard input is always
// the null device.
struct ChildStreams {
  std::string OutputPath;  // standard output into this file (created, emptied) ...
  int OutputHandle = -1;   // ... or this handle's copy, when OutputPath is empty ...
                           // ... or no handle 1 at all, when both are unset
  std::string ErrorPath;   // standard error into this file
};

// Starts argv[0] (a path) with argv and envp in dir, in a new session (so
// without a controlling terminal), with every signal at its default and
// none blocked. -1 with *problem set when it could not be started.
pid_t StartChild(const std::string& dir, char** argv, char** envp, const ChildStreams& streams,
                 std::string* problem);

// How a child ended.
struct ChildEnd {
  int Status = -1;         // its exit status; -1 when it did not exit
  int Signal = 0;          // the signal that ended it, or 0
  bool TimedOut = false;   // killed by the watchdog (Signal is then SIGKILL)
  std::string Problem;     // the wait itself failed
};

// Waits for pid, killing it once it has run watchdogSeconds.
ChildEnd WaitForChild(pid_t pid, int watchdogSeconds);

// Everything that can still be read from fd, to its end or to the first
// failure other than EINTR.
std::string ReadToEnd(int fd);

}  // namespace kvrtest

#endif  // _WIN32
