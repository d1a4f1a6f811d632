// The process services of runtime/platform/process.h over POSIX: the
// report's output, the end of the process, the command line and the
// environment, and the terminal's cursor.
#ifndef _WIN32

#include "runtime/platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/platform/posix_calls.h"
#include "runtime/platform/test_hooks.h"

extern char** environ;

namespace {

int ArgumentCount = 0;
char** Arguments = nullptr;

}  // namespace

void PlatformWriteStandardOutput(const unsigned char* bytes, int count) {
  int done = 0;
  while (done < count) {
    ssize_t result = RetryInterrupted([&] { return write(1, bytes + done, static_cast<size_t>(count - done)); });
    // The report has nowhere else to go: a write that fails ends it.
    if (result <= 0) return;
    done += static_cast<int>(result);
  }
}

void PlatformTerminate(uint8_t status) {
  if (TestHooksInUse.Exit != nullptr) TestHooksInUse.Exit(status);
  _exit(status);
}

void PlatformSetArguments(int argc, char** argv) {
  ArgumentCount = argc;
  Arguments = argv;
}

void PlatformCommandTail(FixedString<127>& tail) {
  int length = 0;
  for (int i = 1; i < ArgumentCount && Arguments != nullptr && Arguments[i] != nullptr; ++i) {
    if (i > 1 && length < 127) tail.Chars[length++] = ' ';
    for (const char* c = Arguments[i]; *c != 0 && length < 127; ++c)
      tail.Chars[length++] = static_cast<unsigned char>(*c);
  }
  tail.Length = static_cast<uint16_t>(length);
}

const char* PlatformEnvironmentEntry(const char* prefix) {
  size_t length = std::strlen(prefix);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    if (std::strncmp(*entry, prefix, length) == 0) return *entry + length;
  return nullptr;
}

namespace {

// Set once the terminal is open for the hide, before its write, so that
// every exit from then on shows the cursor again (showing a cursor that a
// break kept from being hidden is harmless). Read on the way out, which
// the break handler takes too.
volatile sig_atomic_t CursorHidden = 0;

// The terminal is opened again for each write rather than held: the run
// keeps no handle of its own open beyond its two files, and the
// controlling terminal of a process does not change while it runs, so the
// same terminal gets both escapes. open, write and close are
// async-signal-safe.
void WriteToTerminal(const unsigned char* bytes, int count) {
  int fd = SystemOpen("/dev/tty", O_WRONLY | O_NOCTTY);
  if (fd < 0) return;
  CursorHidden = 1;
  // The cursor's display is a courtesy: an escape that does not reach the
  // terminal changes neither the files nor the run's status.
  (void)SystemWrite(fd, bytes, count);
  ReleaseHandle(fd);
}

}  // namespace

void PlatformHideCursor() {
  static const unsigned char stopCursor[] = "\x1b[?25l";
  WriteToTerminal(stopCursor, sizeof stopCursor - 1);
}

void PlatformShowCursor() {
  if (!CursorHidden) return;
  static const unsigned char startCursor[] = "\x1b[?25h";
  WriteToTerminal(startCursor, sizeof startCursor - 1);
  CursorHidden = 0;
}

#endif  // _WIN32
