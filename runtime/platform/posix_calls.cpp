// The system calls of the POSIX file services (runtime/platform/
// posix_calls.h), each made through its row of the table in use
// (runtime/platform/system_calls.h), and the direct rows the table starts
// with: in the shipped program each call is the plain system call through
// one pointer, and the fault point of the builds made for tests
// (runtime/platform/fault_injection.h) swaps its wrappers in.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>

#include "runtime/platform/posix_calls.h"
#include "runtime/platform/system_calls.h"
#include "runtime/platform/test_hooks.h"

namespace {

// ---------------------------------------------------------------- the direct rows

int DirectOpen(const char* name, int flags, mode_t mode) { return open(name, flags, mode); }
int DirectFstat(int fd, struct stat* st) { return fstat(fd, st); }
int DirectStat(const char* name, struct stat* st) { return stat(name, st); }
int DirectLstat(const char* name, struct stat* st) { return lstat(name, st); }
int DirectFtruncate(int fd) { return ftruncate(fd, 0); }
int DirectFsync(int fd) { return fsync(fd); }
int DirectFlock(int fd) { return flock(fd, LOCK_EX | LOCK_NB); }
int DirectFchown(int fd, uid_t owner, gid_t group) { return fchown(fd, owner, group); }
int DirectFchmod(int fd, mode_t mode) { return fchmod(fd, mode); }
int DirectClose(int fd) { return close(fd); }
ssize_t DirectRead(int fd, unsigned char* buffer, size_t count) { return read(fd, buffer, count); }
ssize_t DirectWrite(int fd, const unsigned char* bytes, size_t count) { return write(fd, bytes, count); }
int DirectUnlink(const char* name) { return unlink(name); }
int DirectLink(const char* oldName, const char* newName) { return link(oldName, newName); }

long DirectRename(const char* oldName, const char* newName) {
#if defined(__linux__) && defined(SYS_renameat2)
  constexpr unsigned RenameNoReplace = 1u << 0;
  return syscall(SYS_renameat2, AT_FDCWD, oldName, AT_FDCWD, newName, RenameNoReplace);
#else
  (void)oldName;
  (void)newName;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

constexpr SystemCallTable DirectSystemCalls = {
    DirectOpen,   DirectFstat, DirectStat, DirectLstat,  DirectFtruncate, DirectFsync, DirectFlock, DirectFchown,
    DirectFchmod, DirectClose, DirectRead, DirectWrite, DirectUnlink,    DirectLink,  DirectRename,
};

// The record of test hooks as the shipped program has it: every hook empty,
// every row of the system calls the direct one.
constinit TestHooks TestHooksInUse = {nullptr, nullptr, nullptr, nullptr, nullptr, DirectSystemCalls};

// ---------------------------------------------------------------- the calls of the file services

int SystemOpen(const char* name, int flags, mode_t mode) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Open(name, flags | O_CLOEXEC, mode); });
}

int SystemFstat(int fd, struct stat* st) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Fstat(fd, st); });
}

int SystemStat(const char* name, struct stat* st) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Stat(name, st); });
}

int SystemLstat(const char* name, struct stat* st) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Lstat(name, st); });
}

int SystemTruncate(int fd) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Ftruncate(fd); });
}

int SystemFsync(int fd) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Fsync(fd); });
}

// Without waiting: a lock that another run holds fails with EWOULDBLOCK.
int SystemFlock(int fd) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Flock(fd); });
}

int SystemFchown(int fd, uid_t owner, gid_t group) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Fchown(fd, owner, group); });
}

int SystemFchmod(int fd, mode_t mode) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Fchmod(fd, mode); });
}

// Never made twice: the handle is released even when close reports an
// error, EINTR included, and by a second call its number may already
// belong to another file.
int SystemClose(int fd) { return TestHooksInUse.Calls.Close(fd); }

// A close whose outcome changes nothing: the handle of a failed open or
// create, given back before its error is reported, or a handle that only
// carried an escape to the terminal. The handle is released whatever close
// reports, and the error that is reported is the one that came first.
void ReleaseHandle(int fd) { (void)SystemClose(fd); }

ssize_t SystemRead(int fd, unsigned char* buffer, int count) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Read(fd, buffer, static_cast<size_t>(count)); });
}

ssize_t SystemWrite(int fd, const unsigned char* bytes, int count) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Write(fd, bytes, static_cast<size_t>(count)); });
}

int SystemUnlink(const char* name) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Unlink(name); });
}

int SystemLink(const char* oldName, const char* newName) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Link(oldName, newName); });
}

#if defined(__linux__) && defined(SYS_renameat2)
// Rename that fails with EEXIST instead of replacing a file of the new name.
long SystemRenameNoReplace(const char* oldName, const char* newName) {
  return RetryInterrupted([&] { return TestHooksInUse.Calls.Rename(oldName, newName); });
}
#endif

#endif  // _WIN32
