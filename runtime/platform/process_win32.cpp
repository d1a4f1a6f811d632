// The process services of runtime/platform/process.h over Win32: the
// report's output, the end of the process, the command line and the
// environment, and the console's cursor.
#ifdef _WIN32

#include "runtime/platform/process.h"

#include <windows.h>

#include <cstring>

#include "runtime/platform/test_hooks.h"
#include "runtime/platform/win32.h"

namespace {

// The environment block of the last look-up; kept while the environment
// stays the same, so that an entry handed out stays valid.
char* EnvironmentBlock = nullptr;

bool IsConsole(HANDLE handle) {
  DWORD mode;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Set once the cursor display was stopped, so that every exit from then on
// starts it again. The console's control handler (a thread of its own)
// reads it on a user break.
volatile LONG CursorHidden = 0;

void SetCursorDisplay(HANDLE console, BOOL visible) {
  CONSOLE_CURSOR_INFO info;
  if (!GetConsoleCursorInfo(console, &info)) return;
  if (!visible) InterlockedExchange(&CursorHidden, 1);
  info.bVisible = visible;
  // The cursor's display is a courtesy: one that cannot be changed changes
  // neither the files nor the run's status.
  (void)SetConsoleCursorInfo(console, &info);
}

// The console the cursor belongs to: standard output when it is one,
// otherwise the process's console itself, when there is one.
void SetCursorDisplayOfConsole(BOOL visible) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (IsConsole(out)) {
    SetCursorDisplay(out, visible);
    return;
  }
  HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (IsConsole(console)) SetCursorDisplay(console, visible);
  Win32ReleaseHandle(console);
}

// True when the blocks a and b, each a sequence of zero-terminated entries
// closed by an empty one, hold the same entries.
bool SameEnvironment(const char* a, const char* b) {
  for (;;) {
    size_t length = std::strlen(a);
    if (std::strcmp(a, b) != 0) return false;
    if (length == 0) return true;
    a += length + 1;
    b += length + 1;
  }
}

}  // namespace

void Win32CommandTail(const char* commandLine, FixedString<127>& tail) {
  const char* p = commandLine != nullptr ? commandLine : "";
  bool quoted = false;
  while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  SetString(tail, p);
}

// ---------------------------------------------------------------- process

void PlatformWriteStandardOutput(const unsigned char* bytes, int count) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  int done = 0;
  while (done < count) {
    DWORD result = 0;
    if (!WriteFile(out, bytes + done, static_cast<DWORD>(count - done), &result, nullptr) || result == 0) return;
    done += static_cast<int>(result);
  }
}

void PlatformTerminate(uint8_t status) {
  if (TestHooksInUse.Exit != nullptr) TestHooksInUse.Exit(status);
  // TerminateProcess ends the process where it stands: no exit-time
  // functions of the C library, no library shut-down, no flushing.
  // ExitProcess is only the fallback, should the first call ever return.
  (void)TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);
}

// The tail is read from the system's command line (below), so the split
// arguments are not needed.
void PlatformSetArguments(int, char**) {}

// The tail comes from the command line as the system hands it over, not
// from the C library's split arguments: blanks and quotes stay as typed.
// The blank after the program's name stays too, as in the DOS command
// tail; blanks only separate parameters, so it changes no parameter.
void PlatformCommandTail(FixedString<127>& tail) { Win32CommandTail(GetCommandLineA(), tail); }

const char* PlatformEnvironmentEntry(const char* prefix) {
  char* block = GetEnvironmentStringsA();
  if (block == nullptr) return nullptr;
  // FreeEnvironmentStringsA fails only for a block it did not hand out.
  if (EnvironmentBlock != nullptr && SameEnvironment(EnvironmentBlock, block)) {
    (void)FreeEnvironmentStringsA(block);
  } else {
    if (EnvironmentBlock != nullptr) (void)FreeEnvironmentStringsA(EnvironmentBlock);
    EnvironmentBlock = block;
  }
  size_t length = std::strlen(prefix);
  for (const char* entry = EnvironmentBlock; *entry != 0; entry += std::strlen(entry) + 1)
    if (std::strncmp(entry, prefix, length) == 0) return entry + length;
  return nullptr;
}

void PlatformHideCursor() { SetCursorDisplayOfConsole(FALSE); }

void PlatformShowCursor() {
  if (InterlockedExchange(&CursorHidden, 0) == 0) return;
  SetCursorDisplayOfConsole(TRUE);
}

#endif  // _WIN32
