// The fault point and the call log of the fault-injection build; see
// runtime/platform/fault_injection.h. Empty in every other build.
#ifdef KVR_FAULT_INJECTION

#include "runtime/platform/fault_injection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/process.h"
#ifndef _WIN32
#include "runtime/platform/system_calls.h"

extern char** environ;
#endif

namespace {

// ---------------------------------------------------------------- settings

// Stops the run before it starts: a test that names a fault must not pass
// as a clean run because the fault was never set. name is the setting's,
// value what it was given ("" for none).
[[noreturn]] void StopOnSetting(const char* name, const char* value, const char* why) {
  const char* const parts[] = {"kvrfilter: ", name, value[0] != 0 ? "=" : "", value, ": ", why, "\n"};
#ifdef _WIN32
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  for (const char* part : parts) {
    DWORD written = 0;
    WriteFile(error, part, static_cast<DWORD>(std::strlen(part)), &written, nullptr);
  }
  ExitProcess(FaultSettingStatus);
#else
  for (const char* part : parts) {
    ssize_t ignored = write(2, part, std::strlen(part));  // nowhere to report a failure to
    (void)ignored;
  }
  _exit(FaultSettingStatus);
#endif
}

const char* const SettingNames[] = {"KVR_FAULT_CALLS=",   "KVR_FAULT_SERVICE=",            "KVR_FAULT_LOG=",
                                    "KVR_FAULT_TIMEOUT=", "KVR_FAULT_PLANT_AFTER_RENAME=", "KVR_FAULT_BREAK_AFTER="};

// Every entry of the environment whose name begins with KVR_FAULT is one
// of the settings.
void CheckSettingNames() {
  auto check = [](const char* entry) {
    if (std::strncmp(entry, "KVR_FAULT", 9) != 0) return;
    for (const char* name : SettingNames)
      if (std::strncmp(entry, name, std::strlen(name)) == 0) return;
    StopOnSetting(entry, "", "no such setting");
  };
#ifdef _WIN32
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return;
  for (const char* entry = block; *entry != 0; entry += std::strlen(entry) + 1) check(entry);
  FreeEnvironmentStringsA(block);
#else
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) check(*entry);
#endif
}

// A whole decimal number from 1 at the start of text; false for anything
// else. *end is where the digits stopped.
bool ReadNumber(const char* text, long* value, const char** end) {
  if (!(*text >= '0' && *text <= '9')) return false;
  char* stop = nullptr;
  *value = std::strtol(text, &stop, 10);
  *end = stop;
  return *value > 0;
}

// ---------------------------------------------------------------- per service

int FaultTarget = -1;  // the service that is to fail, -1 for none
long FaultWhen = 0;    // ... at its call of this number
uint16_t FaultCode = 0;
// Counted by the block I/O's helper threads too.
std::atomic<long> FaultServiceCalls[FaultServiceCount];

// "<service>:<n>:<code>".
void ReadServiceFault(const char* setting) {
  const char* entry = "KVR_FAULT_SERVICE";
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) StopOnSetting(entry, setting, "expected <service>:<n>:<code>");
  FaultTarget = -1;
  for (int service = 0; service < FaultServiceCount; ++service)
    if (static_cast<size_t>(colon - setting) == std::strlen(FaultServiceNames[service]) &&
        std::strncmp(setting, FaultServiceNames[service], std::strlen(FaultServiceNames[service])) == 0)
      FaultTarget = service;
  if (FaultTarget < 0)
    StopOnSetting(entry, setting, "no such service (open, create, close, read, write, delete, rename)");
  const char* end = nullptr;
  long code = 0;
  if (!ReadNumber(colon + 1, &FaultWhen, &end) || *end != ':' || !ReadNumber(end + 1, &code, &end) || *end != 0 ||
      code > 0xffff)
    StopOnSetting(entry, setting, "expected <service>:<n>:<code>, n and code whole numbers from 1");
  FaultCode = static_cast<uint16_t>(code);
}

#ifndef _WIN32
// ---------------------------------------------------------------- system calls

// The error of a "short" read or write.
constexpr int FaultShort = -1;

constexpr int MaxSystemFaults = 8;
struct SystemFault {
  long When;  // the number of the failing call, over every kind or within Kind
  int Error;  // its errno value, or FaultShort
  int Kind;   // the kind counted (SystemCallKind), or -1 for every kind
};
SystemFault SystemFaults[MaxSystemFaults];
int SystemFaultCount = 0;

// The calls made so far, over every kind and of each; the helper threads
// count theirs here too.
std::atomic<long> SystemCalls{0};
std::atomic<long> KindCalls[SystemCallKindCount];

int TraceHandle = -1;  // the log, -1 for none
constexpr int TrackedHandles = 1024;
bool OpenAtStart[TrackedHandles];

// KVR_FAULT_BREAK_AFTER's call: its kind and its number within the kind;
// BreakAfterKind -1 for none.
int BreakAfterKind = -1;
long BreakAfterWhen = 0;

// The kind of the log's name text[0..length), or -1.
int KindNamed(const char* text, size_t length) {
  for (int kind = 0; kind < SystemCallKindCount; ++kind)
    if (std::strlen(SystemCallKinds[kind].Name) == length &&
        std::strncmp(text, SystemCallKinds[kind].Name, length) == 0)
      return kind;
  return -1;
}

// KVR_FAULT_PLANT_AFTER_RENAME: what is put at the old name, PlantNothing
// for none and once it is there; the target of a link.
enum Plant { PlantNothing, PlantSymbolicLink, PlantHardLink, PlantFifo, PlantDirectory };
std::atomic<int> PlantAfterRename{PlantNothing};
const char* PlantTarget = nullptr;

// "symlink:<target>", "hardlink:<target>", "fifo" or "directory".
void ReadPlantAfterRename(const char* setting) {
  const char* entry = "KVR_FAULT_PLANT_AFTER_RENAME";
  const char* expected = "expected symlink:<target>, hardlink:<target>, fifo or directory";
  const struct {
    const char* Name;
    Plant Kind;
    bool Linked;
  } plants[] = {{"symlink", PlantSymbolicLink, true},
                {"hardlink", PlantHardLink, true},
                {"fifo", PlantFifo, false},
                {"directory", PlantDirectory, false}};
  size_t length = std::strcspn(setting, ":");
  for (const auto& plant : plants) {
    if (std::strlen(plant.Name) != length || std::strncmp(setting, plant.Name, length) != 0) continue;
    if (plant.Linked != (setting[length] == ':' && setting[length + 1] != 0)) StopOnSetting(entry, setting, expected);
    PlantTarget = plant.Linked ? setting + length + 1 : nullptr;
    PlantAfterRename = plant.Kind;
    return;
  }
  StopOnSetting(entry, setting, expected);
}

// "<kind>#<n>".
void ReadBreakAfter(const char* setting) {
  const char* entry = "KVR_FAULT_BREAK_AFTER";
  size_t length = std::strcspn(setting, "#");
  BreakAfterKind = KindNamed(setting, length);
  const char* end = nullptr;
  if (BreakAfterKind < 0 || setting[length] != '#' || !ReadNumber(setting + length + 1, &BreakAfterWhen, &end) ||
      *end != 0)
    StopOnSetting(entry, setting, "expected <kind>#<n>, kind as the log names it and n from 1");
}

// "<call>:<error>[,<call>:<error>...]", each <call> either <n> or <kind>#<n>.
void ReadSystemFaults(const char* setting) {
  const char* entry = "KVR_FAULT_CALLS";
  SystemFaultCount = 0;
  const char* p = setting;
  while (*p != 0) {
    if (SystemFaultCount == MaxSystemFaults) StopOnSetting(entry, setting, "more than eight calls");
    SystemFault fault{0, 0, -1};
    if (!(*p >= '0' && *p <= '9')) {
      size_t length = std::strcspn(p, "#:,");
      fault.Kind = KindNamed(p, length);
      if (fault.Kind < 0 || p[length] != '#')
        StopOnSetting(entry, setting, "expected <n> or <kind>#<n>, kind as the log names it");
      p += length + 1;
    }
    const char* end = nullptr;
    if (!ReadNumber(p, &fault.When, &end) || *end != ':') StopOnSetting(entry, setting, "expected <call>:<error>");
    p = end + 1;
    size_t length = std::strcspn(p, ",");
    if (length == 5 && std::strncmp(p, "short", 5) == 0) fault.Error = FaultShort;
    for (const ErrnoName& e : ErrnoNames)
      if (std::strlen(e.Name) == length && std::strncmp(p, e.Name, length) == 0) fault.Error = e.Error;
    if (fault.Error == 0) StopOnSetting(entry, setting, "no such error (an errno name such as EIO, or short)");
    SystemFaults[SystemFaultCount++] = fault;
    p += length;
    if (*p == ',' && p[1] == 0) StopOnSetting(entry, setting, "a call missing after the last comma");
    if (*p == ',') ++p;
  }
}

// What one call is to do: its number over every kind, the errno value it
// fails with, FaultShort, or 0 to be made, and whether a user break follows
// it.
struct CallFault {
  long Number;
  int Error;
  bool BreakAfter;
};

CallFault CountCall(SystemCallKind kind) {
  CallFault fault{SystemCalls.fetch_add(1) + 1, 0, false};
  long ofKind = KindCalls[kind].fetch_add(1) + 1;
  fault.BreakAfter = kind == BreakAfterKind && ofKind == BreakAfterWhen;
  for (int i = 0; i < SystemFaultCount; ++i) {
    const SystemFault& f = SystemFaults[i];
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

// ---------------------------------------------------------------- the log

// One line of the log is built here; text beyond its end is cut off.
struct TraceLine {
  char Chars[700];
  int Length;
};

void TraceText(TraceLine& line, const char* text) {
  while (*text != 0 && line.Length < static_cast<int>(sizeof line.Chars) - 1) line.Chars[line.Length++] = *text++;
}

void TraceNumber(TraceLine& line, long value) {
  char digits[24];
  int n = 0;
  unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do digits[n++] = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  if (value < 0) digits[n++] = '-';
  char text[24];
  for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
  text[n] = 0;
  TraceText(line, text);
}

// In one write to a log opened for appending, so that lines of calls made
// at the same time on different threads never mix.
void TraceWrite(TraceLine& line) {
  line.Chars[line.Length++] = '\n';
  ssize_t ignored = write(TraceHandle, line.Chars, static_cast<size_t>(line.Length));  // a test's log: best effort
  (void)ignored;
}

// The arguments of a call as its line shows them: texts (nullptr: none)
// and numbers (< 0: none).
struct CallArguments {
  const char* Name = nullptr;
  const char* Other = nullptr;
  long Handle = -1;
  long Count = -1;
};

// "<n> <call>[ <name>][ <other>][ <handle>][ <count>] = <result>[ <errno>][ short][ injected]";
// errno is left as it was.
void TraceCall(SystemCallKind kind, const CallFault& fault, const CallArguments& arguments, long result) {
  if (TraceHandle < 0) return;
  int error = errno;
  TraceLine line;
  line.Length = 0;
  TraceNumber(line, fault.Number);
  TraceText(line, " ");
  TraceText(line, SystemCallKinds[kind].Name);
  for (const char* text : {arguments.Name, arguments.Other}) {
    if (text == nullptr) continue;
    TraceText(line, " ");
    TraceText(line, text);
  }
  for (long number : {arguments.Handle, arguments.Count}) {
    if (number < 0) continue;
    TraceText(line, " ");
    TraceNumber(line, number);
  }
  TraceText(line, " = ");
  TraceNumber(line, result);
  if (result < 0) {
    const char* errorName = nullptr;
    for (const ErrnoName& e : ErrnoNames)
      if (e.Error == error) errorName = e.Name;
    TraceText(line, " ");
    if (errorName != nullptr)
      TraceText(line, errorName);
    else
      TraceNumber(line, error);
  }
  if (fault.Error == FaultShort) TraceText(line, " short");
  if (fault.Error != 0) TraceText(line, " injected");
  TraceWrite(line);
  errno = error;
}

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

// The open flags as the log shows them: "rdonly", "wronly+creat+excl", ...
struct FlagsText {
  char Text[64];
};

FlagsText OpenFlagsText(int flags) {
  FlagsText text;
  int access = flags & O_ACCMODE;
  std::strcpy(text.Text, access == O_WRONLY ? "wronly" : access == O_RDWR ? "rdwr" : "rdonly");
  if (flags & O_CREAT) std::strcat(text.Text, "+creat");
  if (flags & O_EXCL) std::strcat(text.Text, "+excl");
  if (flags & O_TRUNC) std::strcat(text.Text, "+trunc");
  if (flags & O_NOFOLLOW) std::strcat(text.Text, "+nofollow");
  return text;
}

// ---------------------------------------------------------------- the wrappers
//
// One per row: count, fail or make the call by the direct row, log.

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

void StartSystemCallFaults() {
  SystemFaultCount = 0;
  SystemCalls = 0;
  for (std::atomic<long>& calls : KindCalls) calls = 0;
  if (TraceHandle >= 0) close(TraceHandle);
  TraceHandle = -1;
  const char* log = PlatformEnvironmentEntry("KVR_FAULT_LOG=");
  if (log != nullptr && log[0] != 0) {
    TraceHandle = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (TraceHandle < 0) StopOnSetting("KVR_FAULT_LOG", log, "the log cannot be opened");
  }
  // Only the log's last line needs to know which handles were open before
  // the run; without a log the scan would only slow every start.
  if (TraceHandle >= 0)
    for (int fd = 0; fd < TrackedHandles; ++fd) OpenAtStart[fd] = fcntl(fd, F_GETFD) != -1;
  PlantAfterRename = PlantNothing;
  const char* plant = PlatformEnvironmentEntry("KVR_FAULT_PLANT_AFTER_RENAME=");
  if (plant != nullptr) ReadPlantAfterRename(plant);
  const char* timeout = PlatformEnvironmentEntry("KVR_FAULT_TIMEOUT=");
  if (timeout != nullptr) {
    long seconds = 0;
    const char* end = nullptr;
    if (!ReadNumber(timeout, &seconds, &end) || *end != 0)
      StopOnSetting("KVR_FAULT_TIMEOUT", timeout, "expected whole seconds from 1");
    alarm(static_cast<unsigned>(seconds));
  }
  BreakAfterKind = -1;
  const char* breakAfter = PlatformEnvironmentEntry("KVR_FAULT_BREAK_AFTER=");
  if (breakAfter != nullptr) ReadBreakAfter(breakAfter);
  const char* setting = PlatformEnvironmentEntry("KVR_FAULT_CALLS=");
  if (setting != nullptr) ReadSystemFaults(setting);
  SystemCallsInUse = CountedSystemCalls;
}
#endif

}  // namespace

void FaultInjectionStart() {
  CheckSettingNames();
  FaultTarget = -1;
  for (std::atomic<long>& calls : FaultServiceCalls) calls = 0;
  const char* setting = PlatformEnvironmentEntry("KVR_FAULT_SERVICE=");
  if (setting != nullptr) ReadServiceFault(setting);
#ifndef _WIN32
  StartSystemCallFaults();
#endif
}

bool FaultInjected(FaultService service, uint16_t* code) {
  if (service != FaultTarget || FaultServiceCalls[service].fetch_add(1) + 1 != FaultWhen) return false;
  *code = FaultCode;
  return true;
}

#ifndef _WIN32
void FaultAfterRename(const char* oldName) {
  int plant = PlantAfterRename.exchange(PlantNothing);
  if (plant == PlantNothing) return;
  int error = errno;
  int result = plant == PlantSymbolicLink ? symlink(PlantTarget, oldName)
               : plant == PlantHardLink   ? link(PlantTarget, oldName)
               : plant == PlantFifo       ? mkfifo(oldName, 0666)
                                          : mkdir(oldName, 0777);
  if (result != 0) {
    static const char failed[] = "KVR_FAULT_PLANT_AFTER_RENAME: nothing could be put at the name\n";
    ssize_t ignored = write(2, failed, sizeof failed - 1);  // the test sees the name free as well
    (void)ignored;
  }
  errno = error;
}

void TraceExit(uint8_t status) {
  if (TraceHandle < 0) return;
  TraceLine line;
  line.Length = 0;
  TraceText(line, "exit ");
  TraceNumber(line, status);
  TraceText(line, " open");
  bool any = false;
  for (int fd = 0; fd < TrackedHandles; ++fd) {
    if (fd == TraceHandle || OpenAtStart[fd] || fcntl(fd, F_GETFD) == -1) continue;
    TraceText(line, " ");
    TraceNumber(line, fd);
    any = true;
  }
  if (!any) TraceText(line, " none");
  TraceWrite(line);
}
#endif

#endif  // KVR_FAULT_INJECTION
