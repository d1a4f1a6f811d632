// The process services of runtime/platform/process.h over POSIX: the
// report's output, the end of the process, the command line and the
// environment, and the terminal's cursor.
#ifndef _WIN32

#include "runtime/platform/process.h"

#include <fcntl.h>
#include <pthread.h>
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

// The tail as the DOS command processor hands it over: each parameter after
// one blank, the first one too (the blank that followed the program's name),
// then cut to 127 bytes. That leading blank counts against the 127, so a long
// command line keeps the same parameters here as on every other platform.
void PlatformCommandTail(FixedString<127>& tail) {
  int length = 0;
  for (int i = 1; i < ArgumentCount && Arguments != nullptr && Arguments[i] != nullptr; ++i) {
    if (length < 127) tail.Chars[length++] = ' ';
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

// What this run has made of the cursor's display. Hidden is set once the
// terminal is open for the hide, before its write, so that every way out
// from then on shows the cursor again (showing a cursor that a signal kept
// from being hidden is harmless); ShownForStop while a stop has shown it
// and the run has not yet hidden it again. Read and set by the signal
// handlers, which run with every signal held off, and by the run itself
// with the stop and continue signals held off: so no two of them ever
// meet between a look at the state and the write it calls for.
constexpr sig_atomic_t CursorLeftAlone = 0, CursorHidden = 1, CursorShownForStop = 2;
volatile sig_atomic_t Cursor = CursorLeftAlone;

const unsigned char StopCursor[] = "\x1b[?25l";
const unsigned char StartCursor[] = "\x1b[?25h";

// The terminal is opened again for each write rather than held: the run
// keeps no handle of its own open beyond its two files, and the
// controlling terminal of a process does not change while it runs, so the
// same terminal gets every escape. open, write, close, tcgetpgrp and
// getpgrp are async-signal-safe.
int OpenTerminal() { return SystemOpen("/dev/tty", O_WRONLY | O_NOCTTY); }

// The cursor's display is a courtesy: an escape that does not reach the
// terminal changes neither the files nor the run's status.
void WriteEscape(int fd, const unsigned char (&escape)[7]) {
  (void)SystemWrite(fd, escape, sizeof escape - 1);
  ReleaseHandle(fd);
}

// The escapes mean something only to a terminal with a type: without TERM,
// or with "dumb", none is written.
bool TerminalTakesEscapes() {
  const char* type = PlatformEnvironmentEntry("TERM=");
  return type != nullptr && type[0] != 0 && std::strcmp(type, "dumb") != 0;
}

// The stop and continue signals held off for the run's own look at the
// cursor and its write, and let through again after. The set calls and
// pthread_sigmask fail only for a signal or a way of changing the mask
// that does not exist, so their results are not looked at.
sigset_t HoldOffStops() {
  sigset_t stops, previous;
  (void)sigemptyset(&stops);
  (void)sigaddset(&stops, SIGTSTP);
  (void)sigaddset(&stops, SIGCONT);
  (void)pthread_sigmask(SIG_BLOCK, &stops, &previous);
  return previous;
}

void LetStopsThrough(const sigset_t& previous) { (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

}  // namespace

void PlatformHideCursor() {
  if (!TerminalTakesEscapes()) return;
  const sigset_t previous = HoldOffStops();
  int fd = OpenTerminal();
  if (fd >= 0) {
    Cursor = CursorHidden;
    WriteEscape(fd, StopCursor);
  }
  LetStopsThrough(previous);
}

void PlatformShowCursor() {
  // A cursor shown for a stop is shown already, and the run that left the
  // foreground then must not write to the terminal on its way out.
  if (Cursor != CursorHidden) return;
  int fd = OpenTerminal();
  if (fd >= 0) WriteEscape(fd, StartCursor);
  Cursor = CursorLeftAlone;
}

void PlatformShowCursorForStop() {
  if (Cursor != CursorHidden) return;
  int fd = OpenTerminal();
  if (fd >= 0) WriteEscape(fd, StartCursor);
  Cursor = CursorShownForStop;
}

void PlatformHideCursorAfterStop() {
  if (Cursor != CursorShownForStop) return;
  int fd = OpenTerminal();
  if (fd < 0) return;
  if (tcgetpgrp(fd) != getpgrp()) {
    ReleaseHandle(fd);
    return;
  }
  Cursor = CursorHidden;
  WriteEscape(fd, StopCursor);
}

#endif  // _WIN32
