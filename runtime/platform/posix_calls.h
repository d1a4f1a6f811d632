// What the POSIX files of the platform layer share: the system calls of the
// file services, each through the table in use (runtime/platform/
// system_calls.h), and the one retry of an interrupted call. Nothing
// outside runtime/platform/ includes this but a fuzz target's end of a run
// (tests/fuzz/fuzz_hook.cpp).
#pragma once
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

// A call that reports EINTR was interrupted before it did anything and is
// simply made again, until it either succeeds or fails for another reason.
// Every call that may be interrupted goes through here but close, which is
// never made twice (SystemClose). The calls given here all report failure
// as -1.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// The file services' calls, interrupted ones made again. The open adds
// O_CLOEXEC: no handle of the run passes to another program.
int SystemOpen(const char* name, int flags, mode_t mode = 0);
int SystemFstat(int fd, struct stat* st);
int SystemStat(const char* name, struct stat* st);
int SystemLstat(const char* name, struct stat* st);
int SystemTruncate(int fd);
int SystemFsync(int fd);
int SystemFlock(int fd);
int SystemFchown(int fd, uid_t owner, gid_t group);
int SystemFchmod(int fd, mode_t mode);
int SystemClose(int fd);
void ReleaseHandle(int fd);
ssize_t SystemRead(int fd, unsigned char* buffer, int count);
ssize_t SystemWrite(int fd, const unsigned char* bytes, int count);
int SystemUnlink(const char* name);
int SystemLink(const char* oldName, const char* newName);
long SystemRenameNoReplace(const char* oldName, const char* newName);

// The current directory as PlatformLockDirectory opened it, or -1; a fuzz
// target's end of a run releases it (tests/fuzz/fuzz_hook.cpp).
extern int DirectoryHandle;
#endif
