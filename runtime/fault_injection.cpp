// The fault point and the call log of the fault-injection build; see
// runtime/fault_injection.h. Empty in every other build.
#ifdef KVR_FAULT_INJECTION

#include "runtime/fault_injection.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/platform.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// ---------------------------------------------------------------- per service

const char* const FaultServiceNames[FaultServiceCount] = {"open",   "create", "close", "read",
                                                          "write",  "delete", "rename"};
int FaultTarget = -1;  // the service that is to fail, -1 for none
long FaultWhen = 0;    // ... at its call of this number
uint16_t FaultCode = 0;
long FaultServiceCalls[FaultServiceCount];

// "<service>:<n>:<code>"; anything else sets no fault.
void ParseServiceFault(const char* setting) {
  const char* colon = std::strchr(setting, ':');
  if (colon == nullptr) return;
  for (int service = 0; service < FaultServiceCount; ++service) {
    size_t length = std::strlen(FaultServiceNames[service]);
    if (static_cast<size_t>(colon - setting) == length && std::strncmp(setting, FaultServiceNames[service], length) == 0) {
      char* end = nullptr;
      FaultWhen = std::strtol(colon + 1, &end, 10);
      if (end == nullptr || *end != ':') return;
      FaultCode = static_cast<uint16_t>(std::strtol(end + 1, nullptr, 10));
      FaultTarget = service;
    }
  }
}

#ifndef _WIN32
// ---------------------------------------------------------------- system calls

constexpr int MaxSystemFaults = 8;
struct SystemFault {
  long When;         // the number of the failing call, over every kind or within Kind
  int Error;         // its errno value, or FaultShort
  const char* Kind;  // the kind counted ("read", ...), or nullptr for every kind
  size_t KindLength;
};
// The calls made so far of each kind, by the kind's name as the log shows it.
struct KindCount {
  const char* Kind;
  long Calls;
};
constexpr int MaxKinds = 32;
KindCount KindCounts[MaxKinds];
int KindCountUsed = 0;
// Held from the count of a call to the end of its line in the log: the
// block I/O's helper threads make calls too, and the numbers must follow
// the order of the lines.
std::atomic_flag CallInProgress = ATOMIC_FLAG_INIT;
// True on the thread that holds it.
thread_local bool HoldingCall = false;
SystemFault SystemFaults[MaxSystemFaults];
int SystemFaultCount = 0;
long SystemCalls = 0;  // the system calls made so far
int TraceHandle = -1;  // the log, -1 for none
const char* LinkAfterRename = nullptr;  // the link's target, nullptr for none
// KVR_FAULT_BREAK_AFTER's call: the kind as the log names it and its
// number within the kind; BreakAfterKind nullptr for none.
const char* BreakAfterKind = nullptr;
size_t BreakAfterKindLength = 0;
long BreakAfterWhen = 0;
// True on the thread whose call being made is KVR_FAULT_BREAK_AFTER's.
thread_local bool BreakAfterThisCall = false;
constexpr int TrackedHandles = 1024;
bool OpenAtStart[TrackedHandles];

struct ErrorName {
  const char* Name;
  int Error;
};
const ErrorName ErrorNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"EINTR", EINTR},       {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},     {"EAGAIN", EAGAIN},     {"EACCES", EACCES},
    {"EEXIST", EEXIST}, {"EXDEV", EXDEV},     {"ENOTDIR", ENOTDIR},   {"EISDIR", EISDIR},
    {"EINVAL", EINVAL}, {"ENFILE", ENFILE},   {"EMFILE", EMFILE},     {"ETXTBSY", ETXTBSY},
    {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},   {"EROFS", EROFS},       {"ENAMETOOLONG", ENAMETOOLONG},
    {"ELOOP", ELOOP},   {"ENOSYS", ENOSYS},   {"EOVERFLOW", EOVERFLOW}, {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
#ifdef EDQUOT
    {"EDQUOT", EDQUOT},
#endif
};

// "<n>:<error>[,<n>:<error>...]", each <n> either a number or <kind>#<number>;
// false when malformed.
bool ParseSystemFaults(const char* setting) {
  SystemFaultCount = 0;
  const char* p = setting;
  while (*p != 0) {
    const char* kind = nullptr;
    size_t kindLength = 0;
    if (!(*p >= '0' && *p <= '9')) {
      kind = p;
      kindLength = std::strcspn(p, "#:,");
      if (p[kindLength] != '#') return false;
      p += kindLength + 1;
    }
    char* end = nullptr;
    long when = std::strtol(p, &end, 10);
    if (end == p || *end != ':' || when <= 0 || SystemFaultCount == MaxSystemFaults) return false;
    p = end + 1;
    size_t length = std::strcspn(p, ",");
    int error = length == 5 && std::strncmp(p, "short", 5) == 0 ? FaultShort : 0;
    for (const ErrorName& e : ErrorNames)
      if (std::strlen(e.Name) == length && std::strncmp(p, e.Name, length) == 0) error = e.Error;
    if (error == 0) return false;
    SystemFaults[SystemFaultCount++] = SystemFault{when, error, kind, kindLength};
    p += length;
    if (*p == ',') ++p;
  }
  return true;
}

// "<kind>#<n>", n from 1; a setting that cannot be read stops the run
// before it has begun, so that a mistyped test cannot pass as a clean run.
void ParseBreakAfter(const char* setting) {
  BreakAfterKind = nullptr;
  if (setting == nullptr) return;
  size_t kindLength = std::strcspn(setting, "#");
  char* end = nullptr;
  long when = setting[kindLength] == '#' ? std::strtol(setting + kindLength + 1, &end, 10) : 0;
  if (kindLength == 0 || when <= 0 || end == nullptr || *end != 0) {
    static const char bad[] = "KVR_FAULT_BREAK_AFTER: not <call>#<n>\n";
    ssize_t ignored = write(2, bad, sizeof bad - 1);
    (void)ignored;
    _exit(2);
  }
  BreakAfterKind = setting;
  BreakAfterKindLength = kindLength;
  BreakAfterWhen = when;
}

// The system-call form begins with a number or with "<kind>#".
bool IsSystemCallForm(const char* setting) {
  return (setting[0] >= '0' && setting[0] <= '9') || setting[std::strcspn(setting, "#:")] == '#';
}

void StartSystemCallFaults() {
  SystemFaultCount = 0;
  SystemCalls = 0;
  KindCountUsed = 0;
  if (TraceHandle >= 0) close(TraceHandle);
  TraceHandle = -1;
  const char* log = PlatformEnvironmentEntry("KVR_FAULT_LOG=");
  if (log != nullptr && log[0] != 0) TraceHandle = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Only the log's last line needs to know which handles were open before
  // the run; without a log the scan would only slow every start.
  if (TraceHandle >= 0)
    for (int fd = 0; fd < TrackedHandles; ++fd) OpenAtStart[fd] = fcntl(fd, F_GETFD) != -1;
  LinkAfterRename = PlatformEnvironmentEntry("KVR_FAULT_LINK_AFTER_RENAME=");
  ParseBreakAfter(PlatformEnvironmentEntry("KVR_FAULT_BREAK_AFTER="));
  const char* timeout = PlatformEnvironmentEntry("KVR_FAULT_TIMEOUT=");
  if (timeout != nullptr) alarm(static_cast<unsigned>(std::strtoul(timeout, nullptr, 10)));
  const char* setting = PlatformEnvironmentEntry("KVR_FAULT=");
  if (setting != nullptr && IsSystemCallForm(setting) && !ParseSystemFaults(setting)) SystemFaultCount = 0;
}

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

void TraceWrite(TraceLine& line) {
  line.Chars[line.Length++] = '\n';
  ssize_t ignored = write(TraceHandle, line.Chars, static_cast<size_t>(line.Length));
  (void)ignored;
}
#endif

}  // namespace

void FaultInjectionStart() {
  FaultTarget = -1;
  for (long& calls : FaultServiceCalls) calls = 0;
#ifndef _WIN32
  StartSystemCallFaults();
#endif
  const char* setting = PlatformEnvironmentEntry("KVR_FAULT=");
#ifndef _WIN32
  if (setting != nullptr && !IsSystemCallForm(setting)) ParseServiceFault(setting);
#else
  if (setting != nullptr && !(setting[0] >= '0' && setting[0] <= '9')) ParseServiceFault(setting);
#endif
}

bool FaultInjected(FaultService service, uint16_t* code) {
  if (service != FaultTarget || ++FaultServiceCalls[service] != FaultWhen) return false;
  *code = FaultCode;
  return true;
}

#ifndef _WIN32
int NextSystemFault(const char* call) {
  while (CallInProgress.test_and_set(std::memory_order_acquire)) {
  }
  HoldingCall = true;
  ++SystemCalls;
  int k = 0;
  while (k < KindCountUsed && std::strcmp(KindCounts[k].Kind, call) != 0) ++k;
  if (k == KindCountUsed && k < MaxKinds) KindCounts[KindCountUsed++] = KindCount{call, 0};
  long ofKind = k < MaxKinds ? ++KindCounts[k].Calls : 0;
  BreakAfterThisCall = BreakAfterKind != nullptr && ofKind == BreakAfterWhen &&
                       std::strlen(call) == BreakAfterKindLength &&
                       std::strncmp(call, BreakAfterKind, BreakAfterKindLength) == 0;
  for (int i = 0; i < SystemFaultCount; ++i) {
    const SystemFault& f = SystemFaults[i];
    if (f.Kind == nullptr ? f.When == SystemCalls
                          : f.When == ofKind && std::strlen(call) == f.KindLength &&
                                std::strncmp(call, f.Kind, f.KindLength) == 0)
      return f.Error;
  }
  return 0;
}

namespace {

// "<n> <call>[ <name>][ <other>][ <handle>][ <count>] = <result>[ <errno>][ short][ injected]"
void WriteCallLine(const char* call, const char* name, const char* other, long handle, long count, long result,
                   int fault) {
  if (TraceHandle < 0) return;
  int error = errno;
  TraceLine line;
  line.Length = 0;
  TraceNumber(line, SystemCalls);
  TraceText(line, " ");
  TraceText(line, call);
  const char* const texts[] = {name, other};
  for (const char* text : texts) {
    if (text == nullptr) continue;
    TraceText(line, " ");
    TraceText(line, text);
  }
  const long numbers[] = {handle, count};
  for (long number : numbers) {
    if (number < 0) continue;
    TraceText(line, " ");
    TraceNumber(line, number);
  }
  TraceText(line, " = ");
  TraceNumber(line, result);
  if (result < 0) {
    const char* errorName = nullptr;
    for (const ErrorName& e : ErrorNames)
      if (e.Error == error) errorName = e.Name;
    TraceText(line, " ");
    if (errorName != nullptr)
      TraceText(line, errorName);
    else
      TraceNumber(line, error);
  }
  if (fault == FaultShort) TraceText(line, " short");
  if (fault != 0) TraceText(line, " injected");
  TraceWrite(line);
  errno = error;
}

}  // namespace

void TraceCall(const char* call, const char* name, const char* other, long handle, long count, long result,
               int fault) {
  WriteCallLine(call, name, other, handle, count, result, fault);
  const bool breakNow = BreakAfterThisCall;
  BreakAfterThisCall = false;
  HoldingCall = false;
  CallInProgress.clear(std::memory_order_release);
  // The break reaches the run just as a user's would that came the moment
  // the call returned: before the caller has looked at its result.
  if (breakNow) {
    int error = errno;
    raise(SIGINT);
    errno = error;
  }
}

FaultFlagsText FaultOpenFlags(int flags) {
  FaultFlagsText text;
  int access = flags & O_ACCMODE;
  std::strcpy(text.Text, access == O_WRONLY ? "wronly" : access == O_RDWR ? "rdwr" : "rdonly");
  if (flags & O_CREAT) std::strcat(text.Text, "+creat");
  if (flags & O_EXCL) std::strcat(text.Text, "+excl");
  if (flags & O_TRUNC) std::strcat(text.Text, "+trunc");
  if (flags & O_NOFOLLOW) std::strcat(text.Text, "+nofollow");
  return text;
}

void FaultAfterRename(const char* oldName) {
  if (LinkAfterRename == nullptr) return;
  int error = errno;
  if (symlink(LinkAfterRename, oldName) != 0) {
    static const char failed[] = "KVR_FAULT_LINK_AFTER_RENAME: symlink failed\n";
    ssize_t ignored = write(2, failed, sizeof failed - 1);
    (void)ignored;
  }
  LinkAfterRename = nullptr;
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

void FaultInjectionBreak() {
  if (!HoldingCall) return;
  HoldingCall = false;
  CallInProgress.clear(std::memory_order_release);
}
#endif

#endif  // KVR_FAULT_INJECTION
