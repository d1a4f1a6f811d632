// The file services of runtime/platform/files.h over Win32.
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
// switched off for the run (runtime/platform/signals_win32.cpp), so such a
// failure comes back from the call that met it, as the critical-error
// handler makes it do under DOS.
#ifdef _WIN32

#include "runtime/platform/files.h"

#include <windows.h>

#include <cstdint>

#include "runtime/platform/error_codes.h"
#include "runtime/platform/test_hooks.h"
#include "runtime/platform/win32.h"

// The record of test hooks as the shipped program has it: every hook empty.
constinit TestHooks TestHooksInUse = {nullptr, nullptr, nullptr, nullptr, nullptr};

void Win32ReleaseHandle(void* handle) { (void)CloseHandle(handle); }

namespace {

// ---------------------------------------------------------------- errors

bool IsDiskFullError(DWORD error) { return error == ERROR_HANDLE_DISK_FULL || error == ERROR_DISK_FULL; }

uint16_t LastErrorCode() { return Win32ErrorCode(GetLastError()); }

HANDLE AsWin32(PlatformHandle handle) { return reinterpret_cast<HANDLE>(handle); }
PlatformHandle AsPlatform(HANDLE handle) { return reinterpret_cast<PlatformHandle>(handle); }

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

// ---------------------------------------------------------------- files

uint16_t PlatformOpen(const char* name, int access, PlatformHandle* handle) {
  if (uint16_t injected = InjectedCode(ServiceOpen)) return injected;
  DWORD desired = access == AccessWrite       ? GENERIC_WRITE
                  : access == AccessReadWrite ? GENERIC_READ | GENERIC_WRITE
                                              : GENERIC_READ;
  HANDLE opened = CreateFileA(name, desired, ShareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return LastErrorCode();
  uint16_t code = CheckOpened(opened, access != AccessRead);
  if (code != 0) {
    Win32ReleaseHandle(opened);
    return code;
  }
  *handle = AsPlatform(opened);
  return 0;
}

uint16_t PlatformCreate(const char* name, PlatformHandle* handle) {
  if (uint16_t injected = InjectedCode(ServiceCreate)) return injected;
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
    Win32ReleaseHandle(created);
    return code;
  }
  *handle = AsPlatform(created);
  return 0;
}

// The new file gets the normal attributes, whatever the model's. CREATE_NEW
// makes only a new file: a name that something holds fails with
// ERROR_FILE_EXISTS (5), and what holds it is neither opened nor emptied.
uint16_t PlatformCreateLike(const char* name, PlatformHandle, PlatformHandle* handle) {
  if (uint16_t injected = InjectedCode(ServiceCreate)) return injected;
  HANDLE created = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, ShareMode, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (created == INVALID_HANDLE_VALUE) return Win32CreateErrorCode(GetLastError());
  *handle = AsPlatform(created);
  return 0;
}

uint16_t PlatformClose(PlatformHandle handle, bool durable) {
  HANDLE h = AsWin32(handle);
  // An injected failure still releases the handle, as a failing close does;
  // the code reported is the injected one.
  if (uint16_t injected = InjectedCode(ServiceClose)) {
    Win32ReleaseHandle(h);
    return injected;
  }
  uint16_t code = 0;
  // Consoles, pipes and devices cannot be flushed to storage: nothing to do.
  if (durable && GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) code = LastErrorCode();
  if (!CloseHandle(h) && code == 0) code = LastErrorCode();
  return code;
}

uint16_t PlatformRead(PlatformHandle handle, unsigned char* buffer, int count, int* got) {
  if (uint16_t injected = InjectedCode(ServiceRead)) {
    *got = 0;
    return injected;
  }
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
  if (uint16_t injected = InjectedCode(ServiceWrite)) {
    *written = 0;
    return injected;
  }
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
  if (uint16_t injected = InjectedCode(ServiceDelete)) return injected;
  if (!DeleteFileA(name)) return LastErrorCode();
  return 0;
}

uint16_t PlatformRename(const char* oldName, const char* newName) {
  if (uint16_t injected = InjectedCode(ServiceRename)) return injected;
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

int64_t PlatformFileBytes(PlatformHandle handle) {
  LARGE_INTEGER size;
  if (GetFileType(AsWin32(handle)) != FILE_TYPE_DISK || !GetFileSizeEx(AsWin32(handle), &size)) return -1;
  return static_cast<int64_t>(size.QuadPart);
}

PlatformHandle PlatformStandardInputHandle() { return AsPlatform(GetStdHandle(STD_INPUT_HANDLE)); }

bool PlatformIsStandardHandle(PlatformHandle handle) {
  HANDLE h = AsWin32(handle);
  return h == GetStdHandle(STD_INPUT_HANDLE) || h == GetStdHandle(STD_OUTPUT_HANDLE) ||
         h == GetStdHandle(STD_ERROR_HANDLE);
}

#endif  // _WIN32
