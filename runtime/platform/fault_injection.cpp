// The fault point of runtime/platform/fault_injection.h: its settings, read
// at start-up, and the hooks it puts in the program's record of test hooks
// (runtime/platform/test_hooks.h). Its wrappers of the system calls are in
// fault_calls.cpp, its log in fault_log.cpp.
#include "runtime/platform/fault_injection.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/process.h"
#include "runtime/platform/test_hooks.h"
#ifndef _WIN32
#include "runtime/platform/fault_point.h"

extern char** environ;

SystemCallFaults CallFaults;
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
// Counted by the block I/O's writer thread too.
std::atomic<long> FaultServiceCalls[FileServiceCount];

// "<service>:<n>:<code>".
void ReadServiceFault(const char* setting) {
  const char* entry = "KVR_FAULT_SERVICE";
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) StopOnSetting(entry, setting, "expected <service>:<n>:<code>");
  FaultTarget = -1;
  for (int service = 0; service < FileServiceCount; ++service)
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

// The kind of the log's name text[0..length), or -1.
int KindNamed(const char* text, size_t length) {
  for (int kind = 0; kind < SystemCallKindCount; ++kind)
    if (std::strlen(SystemCallKinds[kind].Name) == length &&
        std::strncmp(text, SystemCallKinds[kind].Name, length) == 0)
      return kind;
  return -1;
}

// "<kind>#<n>".
void ReadBreakAfter(const char* setting) {
  const char* entry = "KVR_FAULT_BREAK_AFTER";
  size_t length = std::strcspn(setting, "#");
  CallFaults.BreakAfterKind = KindNamed(setting, length);
  const char* end = nullptr;
  if (CallFaults.BreakAfterKind < 0 || setting[length] != '#' ||
      !ReadNumber(setting + length + 1, &CallFaults.BreakAfterWhen, &end) ||
      *end != 0)
    StopOnSetting(entry, setting, "expected <kind>#<n>, kind as the log names it and n from 1");
}

// "<call>:<error>[,<call>:<error>...]", each <call> either <n> or <kind>#<n>.
void ReadSystemFaults(const char* setting) {
  const char* entry = "KVR_FAULT_CALLS";
  CallFaults.Count = 0;
  const char* p = setting;
  while (*p != 0) {
    if (CallFaults.Count == MaxSystemFaults) StopOnSetting(entry, setting, "more than eight calls");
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
    CallFaults.Faults[CallFaults.Count++] = fault;
    p += length;
    if (*p == ',' && p[1] == 0) StopOnSetting(entry, setting, "a call missing after the last comma");
    if (*p == ',') ++p;
  }
}

void StartSystemCallFaults() {
  CallFaults.Count = 0;
  const char* log = PlatformEnvironmentEntry("KVR_FAULT_LOG=");
  if (!StartLog(log)) StopOnSetting("KVR_FAULT_LOG", log, "the log cannot be opened");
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
  CallFaults.BreakAfterKind = -1;
  const char* breakAfter = PlatformEnvironmentEntry("KVR_FAULT_BREAK_AFTER=");
  if (breakAfter != nullptr) ReadBreakAfter(breakAfter);
  const char* setting = PlatformEnvironmentEntry("KVR_FAULT_CALLS=");
  if (setting != nullptr) ReadSystemFaults(setting);
  StartCountedCalls();
}
#endif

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

// KVR_FAULT_SERVICE's hook: counts the call of the service, and answers the
// code when it is the one to fail.
uint16_t InjectedServiceCode(FileService service) {
  if (service != FaultTarget || FaultServiceCalls[service].fetch_add(1) + 1 != FaultWhen) return 0;
  return FaultCode;
}

#ifndef _WIN32
// After a successful rename of oldName: KVR_FAULT_PLANT_AFTER_RENAME's plant.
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
#endif

}  // namespace

void InstallFaultPoint() {
  TestHooksInUse.Start = FaultInjectionStart;
  TestHooksInUse.Service = InjectedServiceCode;
#ifndef _WIN32
  TestHooksInUse.Exit = TraceExit;
  TestHooksInUse.AfterRename = FaultAfterRename;
#endif
}
