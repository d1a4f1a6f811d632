// The call log of the fault point (runtime/platform/fault_injection.h,
// KVR_FAULT_LOG): one line per system call of the file services, written as
// the call returns, and one at the end of the run.
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "runtime/platform/fault_point.h"

namespace {

int TraceHandle = -1;  // the log, -1 for none
constexpr int TrackedHandles = 1024;
bool OpenAtStart[TrackedHandles];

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

}  // namespace

bool StartLog(const char* path) {
  if (TraceHandle >= 0) close(TraceHandle);
  TraceHandle = -1;
  if (path == nullptr || path[0] == 0) return true;
  TraceHandle = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (TraceHandle < 0) return false;
  // Only the log's last line needs to know which handles were open before
  // the run; without a log the scan would only slow every start.
  for (int fd = 0; fd < TrackedHandles; ++fd) OpenAtStart[fd] = fcntl(fd, F_GETFD) != -1;
  return true;
}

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

#endif  // _WIN32
