// The operating-system services of runtime/platform.h over Win32.
//
// Much of what the program relies on is native here:
//  - the Win32 error numbers below 32 are the DOS codes (2 file not found,
//    3 path not found, 4 too many open files, 5 access denied, 6 invalid
//    handle, 17 not the same device), and 19..31 are the DOS critical
//    errors 0..12, which the program reports as 150..162;
//  - the read-only attribute is a real attribute: opening for writing,
//    creating over and deleting a read-only file fail with 5 for everyone;
//  - MoveFileEx without MOVEFILE_REPLACE_EXISTING never replaces a file.
// The system's critical-error box (no disk in the drive and the like) is
// switched off for the run, so such a failure comes back from the call that
// met it, as the critical-error handler makes it do under DOS.
#ifdef _WIN32

#include "runtime/platform_win32.h"

#include <windows.h>

#include <cfenv>
#include <cstdlib>
#include <cstring>

#include "runtime/fault_injection.h"
#include "runtime/platform.h"
#include "runtime/platform/error_codes.h"

namespace {

// ---------------------------------------------------------------- errors

bool IsDiskFullError(DWORD error) { return error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL; }

uint16_t LastErrorCode() { return Win32ErrorCode(GetLastError()); }

HANDLE AsWin32(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatformHandle AsPlatform(HANDLE handle) { return reinterpret_cast<PlatformHandle>(handle); }

// A close whose outcome changes nothing: the handle of a failed open or
// create, given back before its error is reported, or a console handle
// opened only for the cursor. The handle is released whatever CloseHandle
// reports, and the error that is reported is the one that came first.
void ReleaseHandle(HANDLE handle) { (void)CloseHandle(handle); }

// Any other program may read and write a file the run holds open, as in
// DOS's compatibility mode.
constexpr DWORD ShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A directory fails every open with 5, and a read-only file every open that
// asks to write, whatever the system let through: Windows itself refuses
// both, but Wine run by root lets the owner of the Unix file write to it.
uint16_t CheckOpened(HANDLE handle, bool writing) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return 0;  // a device
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return CodeAccessDenied;
  if (writing && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return CodeAccessDenied;
  return 0;
}

// ---------------------------------------------------------------- handlers

bool HandlersInstalled = false;
PVOID DivideFaultHandlerHandle = nullptr;
UINT SavedErrorMode = 0;
fenv_t SavedFloatingPointState;
#if defined(__x86_64__) || defined(__i386__)
uint16_t SavedX87ControlWord = 0;
#endif
// The thread that began the end of the run. A break is handled on a thread
// of its own, so a break and an error stop of the main thread can meet on
// the way out: the first one ends the process, the second waits for that.
volatile LONG StoppingThread = 0;

// The environment block of the last look-up; kept while the environment
// stays the same, so that an entry handed out stays valid.
char* EnvironmentBlock = nullptr;

// Whether a break may still end the run. The break's thread and the
// commit point each try to move it from BreakOpen; the one that does
// decides: a break taken ends the run with 255, a hold ignores every later
// break.
constexpr LONG BreakOpen = 0, BreakTaken = 1, BreakHeld = 2;
volatile LONG BreakState = BreakOpen;

// The run-time's ends of the run, as PlatformInstallHandlers was given them.
PlatformStops Stops = {nullptr, nullptr};

BOOL WINAPI UserBreakHandler(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (InterlockedCompareExchange(&BreakState, BreakTaken, BreakOpen) == BreakHeld) return TRUE;
  Stops.UserBreak();
  return TRUE;  // not reached: the user break's end never returns
}

// Installed on the way out in place of UserBreakHandler: a break during the
// exit must not replace the status with the system's own break status.
BOOL WINAPI HeldBreakHandler(DWORD event) { return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT; }

// Every division fault, integer or floating-point, ends the run the same way.
LONG WINAPI DivideFaultHandler(EXCEPTION_POINTERS* exception) {
  switch (exception->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      Stops.DivisionFault();
      return EXCEPTION_CONTINUE_SEARCH;  // not reached: the division fault's end never returns
    default:
      return EXCEPTION_CONTINUE_SEARCH;
  }
}

// SetConsoleCtrlHandler fails only for a handler list it cannot grow, and
// the list here never holds more than the two handlers of this file;
// RemoveVectoredExceptionHandler only for a handle it did not hand out. On
// the way out there is nothing left to do about either, so their results
// are not looked at. The handler calls of this file go through these two.
void SetBreakHandler(PHANDLER_ROUTINE handler, BOOL add) { (void)SetConsoleCtrlHandler(handler, add); }

void RemoveDivideFaultHandler(PVOID handle) { (void)RemoveVectoredExceptionHandler(handle); }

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
  ReleaseHandle(console);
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

// ---------------------------------------------------------------- codes

uint16_t Win32ErrorCode(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return CodeFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return CodePathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return CodeTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY:
    case ERROR_DELETE_PENDING:
    case ERROR_USER_MAPPED_FILE:
    case ERROR_PRIVILEGE_NOT_HELD: return CodeAccessDenied;
    case ERROR_INVALID_HANDLE: return CodeInvalidHandle;
    case ERROR_NOT_SAME_DEVICE: return CodeNotSameDevice;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return CodeDiskWrite;
    default:
      if (error >= ERROR_WRITE_PROTECT && error <= ERROR_GEN_FAILURE)
        return static_cast<uint16_t>(CodeWriteProtected + (error - ERROR_WRITE_PROTECT));
      return CodeGeneralFailure;
  }
}

uint16_t Win32CreateErrorCode(unsigned long error) {
  return IsDiskFullError(error) ? CodeAccessDenied : Win32ErrorCode(error);
}

void Win32CommandTail(const char* commandLine, FixedString<127>& tail) {
  const char* p = commandLine != nullptr ? commandLine : "";
  bool quoted = false;
  while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
    if (*p == '"') quoted = !quoted;
    ++p;
  }
  SetString(tail, p);
}

// ---------------------------------------------------------------- files

uint16_t PlatformOpen(const char* name, int access, PlatformHandle* handle) {
  KVR_INJECT_FAULT(FaultOpen);
  DWORD desired = access == AccessWrite       ? GENERIC_WRITE
                  : access == AccessReadWrite ? GENERIC_READ | GENERIC_WRITE
                                              : GENERIC_READ;
  HANDLE opened = CreateFileA(name, desired, ShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorCode();
  uint16_t code = CheckOpened(opened, access != AccessRead);
  if (code != 0) {
    ReleaseHandle(opened);
    return code;
  }
  *handle = AsPlatform(opened);
  return 0;
}

uint16_t PlatformCreate(const char* name, PlatformHandle* handle) {
  KVR_INJECT_FAULT(FaultCreate);
  // CREATE_ALWAYS truncates an existing file and fails with 5 on a
  // read-only one without touching it. The attribute is looked at first as
  // well, so that a read-only file is never emptied, not even under Wine.
  DWORD attributes = GetFileAttributesA(name);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    return CodeAccessDenied;
  HANDLE created = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, ShareMode, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return Win32CreateErrorCode(GetLastError());
  uint16_t code = CheckOpened(created, false);
  if (code != 0) {
    ReleaseHandle(created);
    return code;
  }
  *handle = AsPlatform(created);
  return 0;
}

// The new file gets the normal attributes, whatever the model's.
uint16_t PlatformCreateLike(const char* name, PlatformHandle, PlatformHandle* handle) {
  return PlatformCreate(name, handle);
}

uint16_t PlatformClose(PlatformHandle handle, bool durable) {
  HANDLE h = AsWin32(handle);
  // An injected failure still releases the handle, as a failing close does;
  // the code reported is the injected one.
  KVR_INJECT_FAULT(FaultClose, ReleaseHandle(h));
  uint16_t code = 0;
  // Consoles, pipes and devices cannot be flushed to storage: nothing to do.
  if (durable && GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) code = LastErrorCode();
  if (!CloseHandle(h) && code == 0) code = LastErrorCode();
  return code;
}

uint16_t PlatformRead(PlatformHandle handle, unsigned char* buffer, int count, int* got) {
  KVR_INJECT_FAULT(FaultRead, *got = 0);
  DWORD read = 0;
  if (!ReadFile(AsWin32(handle), buffer, static_cast<DWORD>(count), &read, nullptr)) {
    DWORD error = GetLastError();
    *got = 0;
    // A pipe whose writer has gone, or a handle at its end: the end of the data.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return 0;
    return Win32ErrorCode(error);
  }
  *got = static_cast<int>(read);
  return 0;
}

uint16_t PlatformWrite(PlatformHandle handle, const unsigned char* buffer, int count, int* written) {
  KVR_INJECT_FAULT(FaultWrite, *written = 0);
  int done = 0;
  while (done < count) {
    DWORD result = 0;
    if (!WriteFile(AsWin32(handle), buffer + done, static_cast<DWORD>(count - done), &result, nullptr)) {
      DWORD error = GetLastError();
      done += static_cast<int>(result);
      // After a part was stored the count tells the caller what happened.
      if (done > 0 || IsDiskFullError(error)) break;
      *written = 0;
      return Win32ErrorCode(error);
    }
    if (result == 0) break;
    done += static_cast<int>(result);
  }
  *written = done;
  return done == 0 && count > 0 ? CodeDiskWrite : 0;
}

uint16_t PlatformDelete(const char* name) {
  KVR_INJECT_FAULT(FaultDelete);
  if (!DeleteFileA(name)) return LastErrorCode();
  return 0;
}

uint16_t PlatformRename(const char* oldName, const char* newName) {
  KVR_INJECT_FAULT(FaultRename);
  // No MOVEFILE_REPLACE_EXISTING: an existing new name fails the call, and
  // no MOVEFILE_COPY_ALLOWED: another drive fails it with 17.
  if (!MoveFileExA(oldName, newName, 0)) return LastErrorCode();
  return 0;
}

// The sharing rules stand in for the lock: a run holds its backup open
// without delete sharing, so a second run cannot erase it (5) and stops
// before it has changed anything.
uint16_t PlatformLockDirectory() { return 0; }

// Directory entries are kept by the file system's own journal; there is no
// call that synchronises a directory.
uint16_t PlatformSyncDirectory() { return 0; }

bool PlatformIsDevice(PlatformHandle handle) { return GetFileType(AsWin32(handle)) == FILE_TYPE_CHAR; }

PlatformHandle PlatformStandardInputHandle() { return AsPlatform(GetStdHandle(STD_INPUT_HANDLE)); }

bool PlatformIsStandardHandle(PlatformHandle handle) {
  HANDLE h = AsWin32(handle);
  return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
         h == GetStdHandle(STD_ERROR_HANDLE);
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

void PlatformInstallHandlers(const PlatformStops& stops) {
  if (HandlersInstalled) return;
  Stops = stops;
  KVR_FAULT_START();
  StoppingThread = 0;
  // No system box for a drive that is not ready and the like: the call
  // fails with the critical error's code instead.
  // SetErrorMode cannot fail: it answers the mode it replaced, which the
  // second call has no use for.
  SavedErrorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  (void)SetErrorMode(SavedErrorMode | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // fegetenv and fesetenv fail only where the processor has no
  // floating-point environment, and then there is none to give back.
  (void)std::fegetenv(&SavedFloatingPointState);
#if defined(__x86_64__) || defined(__i386__)
  // The Windows default x87 precision is 53 bits; the arithmetic loads its
  // own control word at its start-up, and the caller's comes back at exit.
  __asm__ volatile("fnstcw %0" : "=m"(SavedX87ControlWord));
#endif
  HandlersInstalled = true;
  BreakState = BreakOpen;
  SetBreakHandler(HeldBreakHandler, FALSE);
  // A user break ends the run whatever the parent had set up for it: an
  // inherited ignore of Ctrl-C would let a break go unnoticed.
  SetBreakHandler(nullptr, FALSE);
  SetBreakHandler(UserBreakHandler, TRUE);
  // Null when the handler cannot be added: a division fault then ends the
  // process as the system ends it, which is all a run without the handler
  // could do; the way out removes only a handler that was added.
  DivideFaultHandlerHandle = AddVectoredExceptionHandler(1, DivideFaultHandler);
}

void PlatformRestoreHandlers() {
  // Looked at before anything else: a break whose handler was entered just
  // before the main thread's stop removed it still finds the stop begun.
  LONG self = static_cast<LONG>(GetCurrentThreadId());
  LONG first = InterlockedCompareExchange(&StoppingThread, self, 0);
  if (first != 0 && first != self) {
    // Another thread is ending the run: it ends this one with it.
    for (;;) Sleep(INFINITE);
  }
  if (!HandlersInstalled) return;
  SetBreakHandler(HeldBreakHandler, TRUE);
  SetBreakHandler(UserBreakHandler, FALSE);
  if (DivideFaultHandlerHandle != nullptr) RemoveDivideFaultHandler(DivideFaultHandlerHandle);
  DivideFaultHandlerHandle = nullptr;
  (void)std::fesetenv(&SavedFloatingPointState);
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("fldcw %0" : : "m"(SavedX87ControlWord));
#endif
  (void)SetErrorMode(SavedErrorMode);
  HandlersInstalled = false;
}

void PlatformHoldOffUserBreak() {
  // A break taken first is ending the run on its own thread: this thread
  // waits for that end, with the backup still in place.
  if (InterlockedCompareExchange(&BreakState, BreakHeld, BreakOpen) == BreakTaken)
    for (;;) Sleep(INFINITE);
}

void PlatformHideCursor() { SetCursorDisplayOfConsole(FALSE); }

void PlatformShowCursor() {
  if (InterlockedExchange(&CursorHidden, 0) == 0) return;
  SetCursorDisplayOfConsole(TRUE);
}

// ---------------------------------------------------------------- threads
//
// The Windows layer writes every block on the work's own thread.

int PlatformProcessorCount() { return 1; }

int PlatformAllowedProcessors() { return 1; }

int PlatformIdleProcessors() { return -1; }

bool PlatformThreadTimes(uint64_t*, uint64_t*) { return false; }

bool PlatformStartThread(void (*)()) { return false; }

void PlatformWait(std::atomic<uint32_t>&, uint32_t) {}

void PlatformWake(std::atomic<uint32_t>&) {}

#endif  // _WIN32
