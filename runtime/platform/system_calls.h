// The system calls the POSIX file services make, as one table of functions.
//
// Every such call goes through a row of the table in use: the platform
// layer's System* procedures (posix_calls.cpp) call
// TestHooksInUse.Calls.Open and the rest (runtime/platform/test_hooks.h),
// never the system directly. The shipped program's rows are the direct
// ones, DirectSystemCalls; the fault point of the builds made for tests
// (runtime/platform/fault_injection.h) swaps in rows that count the call,
// may fail it and log it, and then call the direct row themselves.
//
// The kinds below name the calls in the fault settings and in the call
// log; the test code reads the log back by the same list, on every
// platform.
#pragma once
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#endif

// X(Kind, the log's name, the first argument is a handle)
#define KVR_SYSTEM_CALL_KINDS(X) \
  X(Open, "open", false)         \
  X(Fstat, "fstat", true)        \
  X(Stat, "stat", false)         \
  X(Lstat, "lstat", false)       \
  X(Ftruncate, "ftruncate", true) \
  X(Fsync, "fsync", true)        \
  X(Flock, "flock", true)        \
  X(Fchown, "fchown", true)      \
  X(Fchmod, "fchmod", true)      \
  X(Close, "close", true)        \
  X(Read, "read", true)          \
  X(Write, "write", true)        \
  X(Unlink, "unlink", false)     \
  X(Link, "link", false)         \
  X(Rename, "rename", false)

enum SystemCallKind {
#define KVR_KIND_ENUMERATOR(kind, name, handle) SystemCall##kind,
  KVR_SYSTEM_CALL_KINDS(KVR_KIND_ENUMERATOR)
#undef KVR_KIND_ENUMERATOR
  SystemCallKindCount
};

struct SystemCallKindInfo {
  const char* Name;
  bool TakesHandle;
};

inline constexpr SystemCallKindInfo SystemCallKinds[SystemCallKindCount] = {
#define KVR_KIND_INFO(kind, name, handle) {name, handle},
    KVR_SYSTEM_CALL_KINDS(KVR_KIND_INFO)
#undef KVR_KIND_INFO
};

#ifndef _WIN32

// One row per kind, in the order of the kinds. A row fails as the system
// call does: -1 (or a short count) with errno set.
struct SystemCallTable {
  int (*Open)(const char* name, int flags, mode_t mode);
  int (*Fstat)(int fd, struct stat* st);
  int (*Stat)(const char* name, struct stat* st);
  int (*Lstat)(const char* name, struct stat* st);
  int (*Ftruncate)(int fd);  // to length 0
  int (*Fsync)(int fd);
  int (*Flock)(int fd);  // exclusive, without waiting
  int (*Fchown)(int fd, uid_t owner, gid_t group);
  int (*Fchmod)(int fd, mode_t mode);
  int (*Close)(int fd);
  ssize_t (*Read)(int fd, unsigned char* buffer, size_t count);
  ssize_t (*Write)(int fd, const unsigned char* bytes, size_t count);
  int (*Unlink)(const char* name);
  int (*Link)(const char* oldName, const char* newName);
  // Never replaces a file of the new name (EEXIST); EINVAL or ENOSYS
  // where the system has no such rename.
  long (*Rename)(const char* oldName, const char* newName);
};

// The rows as the system has them.
extern const SystemCallTable DirectSystemCalls;

// The errno values the fault settings and the call log name. A value
// missing here shows in the log as its number.
struct ErrnoName {
  const char* Name;
  int Error;
};

inline constexpr ErrnoName ErrnoNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT},   {"EINTR", EINTR},         {"EIO", EIO},
    {"ENXIO", ENXIO},   {"EBADF", EBADF},     {"EAGAIN", EAGAIN},       {"EACCES", EACCES},
    {"EEXIST", EEXIST}, {"EXDEV", EXDEV},     {"ENOTDIR", ENOTDIR},     {"EISDIR", EISDIR},
    {"EINVAL", EINVAL}, {"ENFILE", ENFILE},   {"EMFILE", EMFILE},       {"ETXTBSY", ETXTBSY},
    {"EFBIG", EFBIG},   {"ENOSPC", ENOSPC},   {"EROFS", EROFS},         {"ENAMETOOLONG", ENAMETOOLONG},
    {"ELOOP", ELOOP},   {"ENOSYS", ENOSYS},   {"EOVERFLOW", EOVERFLOW}, {"ENOLCK", ENOLCK},
    {"EOPNOTSUPP", EOPNOTSUPP},
#ifdef EDQUOT
    {"EDQUOT", EDQUOT},
#endif
};

#endif  // _WIN32
