// The wrappers of the fault point (runtime/platform/fault_injection.h): one
// per row of the system calls, each counting its call, failing it where
// KVR_FAULT_CALLS says or making it by the direct row, and logging it.
// Wrapping a new system call takes a kind in KVR_SYSTEM_CALL_KINDS, a row
// in SystemCallTable and its wrapper here.
#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "runtime/platform/fault_point.h"
#include "runtime/platform/test_hooks.h"

namespace {

// The calls made so far, over every kind and of each; the writer thread
// counts its own here too. No lock is held across a call.
std::atomic<long> SystemCalls{0};
std::atomic<long> KindCalls[SystemCallKindCount];

// Counts the call and says what it is to do.
CallFault CountCall(SystemCallKind kind) {
  CallFault fault{SystemCalls.fetch_add(1) + 1, 0, false};
  long ofKind = KindCalls[kind].fetch_add(1) + 1;
  fault.BreakAfter = kind == CallFaults.BreakAfterKind && ofKind == CallFaults.BreakAfterWhen;
  for (int i = 0; i < CallFaults.Count; ++i) {
    const SystemFault& f = CallFaults.Faults[i];
    if (f.Kind < 0 ? f.When == fault.Number : f.Kind == kind && f.When == ofKind) fault.Error = f.Error;
  }
  return fault;
}

// A failing call: -1 with the chosen errno value.
int Fail(const CallFault& fault) {
  errno = fault.Error;
  return -1;
}

// The count a read or write asks the system for.
size_t Asked(const CallFault& fault, size_t count) { return fault.Error == FaultShort ? count / 2 : count; }

// The end of every wrapper: the call's line, then KVR_FAULT_BREAK_AFTER's
// break, which reaches the run just as a user's would that came the moment
// the call returned, before the caller has looked at its result.
void Finish(SystemCallKind kind, const CallFault& fault, const CallArguments& arguments, long result) {
  TraceCall(kind, fault, arguments, result);
  if (!fault.BreakAfter) return;
  int error = errno;
  raise(SIGINT);
  errno = error;
}

// A call that a failure leaves undone: counted, then failed or made, then
// logged.
template <typename Call>
long Counted(SystemCallKind kind, const CallArguments& arguments, Call call) {
  CallFault fault = CountCall(kind);
  long result = fault.Error > 0 ? Fail(fault) : call();
  Finish(kind, fault, arguments, result);
  return result;
}

int CountedOpen(const char* name, int flags, mode_t mode) {
  FlagsText flagsText = OpenFlagsText(flags);
  return static_cast<int>(Counted(SystemCallOpen, {name, flagsText.Text, -1, -1},
                                  [&] { return DirectSystemCalls.Open(name, flags, mode); }));
}

int CountedFstat(int fd, struct stat* st) {
  return static_cast<int>(
      Counted(SystemCallFstat, {nullptr, nullptr, fd, -1}, [&] { return DirectSystemCalls.Fstat(fd, st); }));
}

int CountedStat(const char* name, struct stat* st) {
  return static_cast<int>(
      Counted(SystemCallStat, {name, nullptr, -1, -1}, [&] { return DirectSystemCalls.Stat(name, st); }));
}

int CountedLstat(const char* name, struct stat* st) {
  return static_cast<int>(
      Counted(SystemCallLstat, {name, nullptr, -1, -1}, [&] { return DirectSystemCalls.Lstat(name, st); }));
}

int CountedFtruncate(int fd) {
  return static_cast<int>(
      Counted(SystemCallFtruncate, {nullptr, nullptr, fd, -1}, [&] { return DirectSystemCalls.Ftruncate(fd); }));
}

int CountedFsync(int fd) {
  return static_cast<int>(
      Counted(SystemCallFsync, {nullptr, nullptr, fd, -1}, [&] { return DirectSystemCalls.Fsync(fd); }));
}

int CountedFlock(int fd) {
  return static_cast<int>(
      Counted(SystemCallFlock, {nullptr, nullptr, fd, -1}, [&] { return DirectSystemCalls.Flock(fd); }));
}

int CountedFchown(int fd, uid_t owner, gid_t group) {
  return static_cast<int>(Counted(SystemCallFchown, {nullptr, nullptr, fd, -1},
                                  [&] { return DirectSystemCalls.Fchown(fd, owner, group); }));
}

int CountedFchmod(int fd, mode_t mode) {
  return static_cast<int>(
      Counted(SystemCallFchmod, {nullptr, nullptr, fd, -1}, [&] { return DirectSystemCalls.Fchmod(fd, mode); }));
}

// Made even when it is to fail: the system releases the handle whatever
// close reports.
int CountedClose(int fd) {
  CallFault fault = CountCall(SystemCallClose);
  int result = DirectSystemCalls.Close(fd);
  if (fault.Error > 0) result = Fail(fault);
  Finish(SystemCallClose, fault, {nullptr, nullptr, fd, -1}, result);
  return result;
}

ssize_t CountedRead(int fd, unsigned char* buffer, size_t count) {
  CallFault fault = CountCall(SystemCallRead);
  ssize_t result = fault.Error > 0 ? Fail(fault) : DirectSystemCalls.Read(fd, buffer, Asked(fault, count));
  Finish(SystemCallRead, fault, {nullptr, nullptr, fd, static_cast<long>(count)}, static_cast<long>(result));
  return result;
}

ssize_t CountedWrite(int fd, const unsigned char* bytes, size_t count) {
  CallFault fault = CountCall(SystemCallWrite);
  ssize_t result = fault.Error > 0 ? Fail(fault) : DirectSystemCalls.Write(fd, bytes, Asked(fault, count));
  Finish(SystemCallWrite, fault, {nullptr, nullptr, fd, static_cast<long>(count)}, static_cast<long>(result));
  return result;
}

int CountedUnlink(const char* name) {
  return static_cast<int>(
      Counted(SystemCallUnlink, {name, nullptr, -1, -1}, [&] { return DirectSystemCalls.Unlink(name); }));
}

int CountedLink(const char* oldName, const char* newName) {
  return static_cast<int>(
      Counted(SystemCallLink, {oldName, newName, -1, -1}, [&] { return DirectSystemCalls.Link(oldName, newName); }));
}

long CountedRename(const char* oldName, const char* newName) {
  return Counted(SystemCallRename, {oldName, newName, -1, -1},
                 [&] { return DirectSystemCalls.Rename(oldName, newName); });
}

constexpr SystemCallTable CountedSystemCalls = {
    CountedOpen,  CountedFstat, CountedStat,   CountedLstat,  CountedFtruncate,
    CountedFsync, CountedFlock, CountedFchown, CountedFchmod, CountedClose,
    CountedRead,  CountedWrite, CountedUnlink, CountedLink,   CountedRename,
};

}  // namespace

void StartCountedCalls() {
  SystemCalls = 0;
  for (std::atomic<long>& calls : KindCalls) calls = 0;
  TestHooksInUse.Calls = CountedSystemCalls;
}

#endif  // _WIN32
