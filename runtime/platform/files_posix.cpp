// The file services of runtime/platform/files.h over POSIX.
//
// They keep the behaviour the rest of the program relies on:
//  - a file without any write permission bit is read-only for every user,
//    root included, so the mode is checked here and not left to the kernel;
//  - rename never replaces an existing file;
//  - a missing directory in a name is "path not found" (3), a missing file
//    in an existing directory "file not found" (2);
//  - a call interrupted by a signal (EINTR) is made again, close excepted;
//    a file-size limit shows as a short write because SIGXFSZ is ignored
//    for the run (runtime/platform/signals.h).
#ifndef _WIN32

#include "runtime/platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>

#include "runtime/platform/error_codes.h"
#include "runtime/platform/fault_injection.h"
#include "runtime/platform/posix.h"
#include "runtime/platform/posix_calls.h"
#include "runtime/platform/system_calls.h"

namespace {

// ---------------------------------------------------------------- system calls
//
// The rows of the system-call table (runtime/platform/system_calls.h) as
// the system has them. Every call into the system that the file services
// make goes through the table in use, which the fault-injection build
// swaps for its counting wrappers (runtime/platform/fault_injection.h);
// elsewhere it is this constant table, and each call is the plain system
// call.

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

#ifdef KVR_FAULT_INJECTION
SystemCallTable SystemCallsInUse = DirectSystemCalls;
#else
constexpr SystemCallTable SystemCallsInUse = DirectSystemCalls;
#endif

// The file services call these.

int SystemOpen(const char* name, int flags, mode_t mode) {
  return RetryInterrupted([&] { return SystemCallsInUse.Open(name, flags | O_CLOEXEC, mode); });
}

int SystemFstat(int fd, struct stat* st) {
  return RetryInterrupted([&] { return SystemCallsInUse.Fstat(fd, st); });
}

int SystemStat(const char* name, struct stat* st) {
  return RetryInterrupted([&] { return SystemCallsInUse.Stat(name, st); });
}

int SystemLstat(const char* name, struct stat* st) {
  return RetryInterrupted([&] { return SystemCallsInUse.Lstat(name, st); });
}

int SystemTruncate(int fd) {
  return RetryInterrupted([&] { return SystemCallsInUse.Ftruncate(fd); });
}

int SystemFsync(int fd) {
  return RetryInterrupted([&] { return SystemCallsInUse.Fsync(fd); });
}

// Without waiting: a lock that another run holds fails with EWOULDBLOCK.
int SystemFlock(int fd) {
  return RetryInterrupted([&] { return SystemCallsInUse.Flock(fd); });
}

int SystemFchown(int fd, uid_t owner, gid_t group) {
  return RetryInterrupted([&] { return SystemCallsInUse.Fchown(fd, owner, group); });
}

int SystemFchmod(int fd, mode_t mode) {
  return RetryInterrupted([&] { return SystemCallsInUse.Fchmod(fd, mode); });
}

// Never made twice: the handle is released even when close reports an
// error, EINTR included, and by a second call its number may already
// belong to another file.
int SystemClose(int fd) { return SystemCallsInUse.Close(fd); }

// A close whose outcome changes nothing: the handle of a failed open or
// create, given back before its error is reported, or a handle that only
// carried an escape to the terminal. The handle is released whatever close
// reports, and the error that is reported is the one that came first.
void ReleaseHandle(int fd) { (void)SystemClose(fd); }

ssize_t SystemRead(int fd, unsigned char* buffer, int count) {
  return RetryInterrupted([&] { return SystemCallsInUse.Read(fd, buffer, static_cast<size_t>(count)); });
}

ssize_t SystemWrite(int fd, const unsigned char* bytes, int count) {
  return RetryInterrupted([&] { return SystemCallsInUse.Write(fd, bytes, static_cast<size_t>(count)); });
}

int SystemUnlink(const char* name) {
  return RetryInterrupted([&] { return SystemCallsInUse.Unlink(name); });
}

int SystemLink(const char* oldName, const char* newName) {
  return RetryInterrupted([&] { return SystemCallsInUse.Link(oldName, newName); });
}

#if defined(__linux__) && defined(SYS_renameat2)
// Rename that fails with EEXIST instead of replacing a file of the new name.
long SystemRenameNoReplace(const char* oldName, const char* newName) {
  return RetryInterrupted([&] { return SystemCallsInUse.Rename(oldName, newName); });
}
#endif

// The current directory as PlatformLockDirectory opened it, locked unless
// its file system keeps no locks; -1 when the run holds none. Never closed
// by the program: the end of the process releases handle and lock.
int DirectoryHandle = -1;

namespace {

// ---------------------------------------------------------------- errors

// A file or directory that does not exist: 3 when the directory part of the
// name is itself missing, as for a path that cannot be followed, else 2.
uint16_t CodeOfMissing(const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr || slash == name) return CodeFileNotFound;
  char directory[256];
  size_t length = static_cast<size_t>(slash - name);
  if (length >= sizeof directory) return CodePathNotFound;
  std::memcpy(directory, name, length);
  directory[length] = 0;
  struct stat st;
  if (SystemStat(directory, &st) != 0) return CodePathNotFound;
  return S_ISDIR(st.st_mode) ? CodeFileNotFound : CodePathNotFound;
}

uint16_t CodeOfNameError(const char* name, int error) {
  return error == ENOENT ? CodeOfMissing(name) : PlatformErrorCode(error);
}

// Write failures that mean the data did not fit: disk full, quota, size limit.
bool IsWriteSpaceError(int error) {
  return error == ENOSPC || error == EFBIG
#ifdef EDQUOT
         || error == EDQUOT
#endif
      ;
}

// No room for a new file (the disk or the quota of files is used up) is the
// full directory of the access-denied code, and so is a symbolic link found
// at the name, which a create never follows.
uint16_t CodeOfCreateError(const char* name, int error) {
  return error == ENOSPC || error == ELOOP
#ifdef EDQUOT
                 || error == EDQUOT
#endif
             ? CodeAccessDenied
             : CodeOfNameError(name, error);
}

// The errors of an fsync on a handle that cannot be synchronised at all
// (a pipe, a terminal, a directory on some file systems): nothing to make
// durable there, so nothing has failed.
bool CannotBeSynchronised(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// The errors of a lock on a file system that keeps no such locks.
bool CannotBeLocked(int error) {
  return error == ENOLCK || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

bool HasNoWriteBit(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// The mode checks of an opened handle: a directory fails every open, and a
// read-only file every open that asks to write.
uint16_t CheckOpened(int fd, bool writing) {
  struct stat st;
  if (SystemFstat(fd, &st) != 0) return PlatformErrorCode(errno);
  if (S_ISDIR(st.st_mode)) return CodeAccessDenied;
  if (writing && HasNoWriteBit(st)) return CodeAccessDenied;
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- files

uint16_t PlatformOpen(const char* name, int access, PlatformHandle* handle) {
  KVR_INJECT_FAULT(FaultOpen);
  int flags = access == AccessWrite ? O_WRONLY : access == AccessReadWrite ? O_RDWR : O_RDONLY;
  int fd = SystemOpen(name, flags);
  if (fd < 0) return CodeOfNameError(name, errno);
  uint16_t code = CheckOpened(fd, access != AccessRead);
  if (code != 0) {
    ReleaseHandle(fd);
    return code;
  }
  *handle = fd;
  return 0;
}

namespace {

// What the create does with a name that something already holds.
enum class TakenName {
  Emptied,  // an existing file is opened and cut to length 0
  Refused,  // 5, and what holds the name is left as it is
};

// The create of both services; a new file gets the permission bits given,
// less the umask. A new file first: that open never follows a symbolic link
// and never opens what holds the name. When the name is taken, Refused ends
// there. Emptied opens an existing file without truncation, checks its mode
// and only then cuts it to length 0, so that a read-only file is never
// emptied, not even by root; that open does not follow a symbolic link
// either: the file a link points to is never written.
uint16_t CreateWithMode(const char* name, mode_t mode, TakenName taken, int* handle) {
  KVR_INJECT_FAULT(FaultCreate);
  int fd = SystemOpen(name, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    *handle = fd;
    return 0;
  }
  if (errno != EEXIST) return CodeOfCreateError(name, errno);
  if (taken == TakenName::Refused) return CodeAccessDenied;
  fd = SystemOpen(name, O_WRONLY | O_CREAT | O_NOFOLLOW, mode);
  if (fd < 0) return CodeOfCreateError(name, errno);
  uint16_t code = CheckOpened(fd, true);
  // A file that cannot be looked at is not known to be emptied: that fails
  // the create, or the old file's tail would outlive the new data.
  struct stat st;
  if (code == 0 && SystemFstat(fd, &st) != 0) code = PlatformErrorCode(errno);
  if (code == 0 && S_ISREG(st.st_mode) && SystemTruncate(fd) != 0) code = PlatformErrorCode(errno);
  if (code != 0) {
    ReleaseHandle(fd);
    return code;
  }
  *handle = fd;
  return 0;
}

// The created file takes the model's permission bits and, where the process
// may give them, its owner and group: root gives both, any other user the
// group when it is one of its own. EPERM (and EINVAL, for an owner that has
// no number in this user namespace) is the system's refusal of an owner the
// process cannot give: that one is not given and the run goes on. The owner
// goes first, since a change of owner clears set-ID bits; those are never
// carried over in any case. Where the group could not be given, the file's
// group holds other users than the model's: its bits are then no more than
// the others' bits.
uint16_t TakeAttributes(int fd, const struct stat& model) {
  uid_t owner = geteuid() == 0 ? model.st_uid : static_cast<uid_t>(-1);
  mode_t bits = model.st_mode & 0777;
  if (SystemFchown(fd, owner, model.st_gid) != 0) {
    if (errno != EPERM && errno != EINVAL) return PlatformErrorCode(errno);
    bits = (bits & 0707) | ((bits & 07) << 3);
  }
  if (SystemFchmod(fd, bits) != 0) return PlatformErrorCode(errno);
  return 0;
}

}  // namespace

uint16_t PlatformCreate(const char* name, PlatformHandle* handle) {
  int fd = -1;
  uint16_t code = CreateWithMode(name, 0666, TakenName::Emptied, &fd);
  if (code == 0) *handle = fd;
  return code;
}

uint16_t PlatformCreateLike(const char* name, PlatformHandle model, PlatformHandle* handle) {
  struct stat st;
  if (SystemFstat(static_cast<int>(model), &st) != 0) return PlatformErrorCode(errno);
  // For the owner alone until it has the model's bits: no one else can open
  // it in the meantime and read what is written later. A name found taken
  // is refused before anything there is opened: through a hard link the
  // run's bytes, owner and mode would reach another file, and a FIFO would
  // hold the run for good.
  int fd = -1;
  uint16_t code = CreateWithMode(name, 0600, TakenName::Refused, &fd);
  if (code != 0) return code;
  code = TakeAttributes(fd, st);
  if (code != 0) {
    ReleaseHandle(fd);
    return code;
  }
  *handle = fd;
  return 0;
}

uint16_t PlatformClose(PlatformHandle handle, bool durable) {
  int fd = static_cast<int>(handle);
  // An injected failure still releases the handle, as a failing close does;
  // the code reported is the injected one.
  KVR_INJECT_FAULT(FaultClose, (void)close(fd));
  uint16_t code = 0;
  if (durable) {
    int result = SystemFsync(fd);
    // Pipes, terminals and the like cannot be synchronised: nothing to do.
    if (result != 0 && !CannotBeSynchronised(errno))
      code = IsWriteSpaceError(errno) ? CodeDiskWrite : PlatformErrorCode(errno);
  }
  // The handle is released even when close reports EINTR: never retried.
  if (SystemClose(fd) != 0 && errno != EINTR && code == 0)
    code = IsWriteSpaceError(errno) ? CodeDiskWrite : PlatformErrorCode(errno);
  return code;
}

uint16_t PlatformRead(PlatformHandle handle, unsigned char* buffer, int count, int* got) {
  KVR_INJECT_FAULT(FaultRead, *got = 0);
  ssize_t result = SystemRead(static_cast<int>(handle), buffer, count);
  if (result < 0) {
    *got = 0;
    return PlatformErrorCode(errno);
  }
  *got = static_cast<int>(result);
  return 0;
}

uint16_t PlatformWrite(PlatformHandle handle, const unsigned char* buffer, int count, int* written) {
  KVR_INJECT_FAULT(FaultWrite, *written = 0);
  int done = 0;
  while (done < count) {
    ssize_t result = SystemWrite(static_cast<int>(handle), buffer + done, count - done);
    if (result < 0) {
      // After a part was stored the count tells the caller what happened.
      if (done > 0 || IsWriteSpaceError(errno)) break;
      *written = 0;
      return PlatformErrorCode(errno);
    }
    if (result == 0) break;
    done += static_cast<int>(result);
  }
  *written = done;
  return done == 0 && count > 0 ? CodeDiskWrite : 0;
}

uint16_t PlatformDelete(const char* name) {
  KVR_INJECT_FAULT(FaultDelete);
  struct stat st;
  if (SystemLstat(name, &st) != 0) return CodeOfNameError(name, errno);
  if (S_ISDIR(st.st_mode) || HasNoWriteBit(st)) return CodeAccessDenied;
  if (SystemUnlink(name) != 0) return CodeOfNameError(name, errno);
  return 0;
}

namespace {

// Rename by a second link and removal of the old one: link never replaces.
uint16_t RenameByLink(const char* oldName, const char* newName) {
  if (SystemLink(oldName, newName) != 0) {
    int error = errno;
    if (error == ENOENT) {
      struct stat st;
      return SystemLstat(oldName, &st) != 0 ? CodeOfMissing(oldName) : CodeOfMissing(newName);
    }
    return PlatformErrorCode(error);
  }
  if (SystemUnlink(oldName) != 0) {
    int error = errno;
    // The second name is taken back. Should that fail too, both names
    // stand for the one file, which loses nothing; the error reported is
    // the first one, the old name's.
    (void)SystemUnlink(newName);
    return CodeOfNameError(oldName, error);
  }
  return 0;
}

// The rename of PlatformRename.
uint16_t RenameWithoutReplacing(const char* oldName, const char* newName) {
#if defined(__linux__) && defined(SYS_renameat2)
  if (SystemRenameNoReplace(oldName, newName) == 0) return 0;
  int error = errno;
  // Kernels or file systems without the no-replace rename: use link.
  if (error != EINVAL && error != ENOSYS) {
    if (error == ENOENT) {
      struct stat st;
      return SystemLstat(oldName, &st) != 0 ? CodeOfMissing(oldName) : CodeOfMissing(newName);
    }
    return PlatformErrorCode(error);
  }
#endif
  return RenameByLink(oldName, newName);
}

}  // namespace

uint16_t PlatformRename(const char* oldName, const char* newName) {
  KVR_INJECT_FAULT(FaultRename);
  uint16_t code = RenameWithoutReplacing(oldName, newName);
  if (code == 0) KVR_AFTER_RENAME(oldName);
  return code;
}

uint16_t PlatformLockDirectory() {
  int fd = SystemOpen(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    // A directory with search but no read permission cannot be opened,
    // yet its exchange file can be rotated by name: the run goes on
    // without the lock and without the directory's fsyncs.
    if (errno == EACCES) return 0;
    return PlatformErrorCode(errno);
  }
  if (SystemFlock(fd) != 0) {
    int error = errno;
    if (!CannotBeLocked(error)) {
      ReleaseHandle(fd);
      return error == EWOULDBLOCK ? CodeAccessDenied : PlatformErrorCode(error);
    }
  }
  DirectoryHandle = fd;
  return 0;
}

uint16_t PlatformSyncDirectory() {
  if (DirectoryHandle < 0) return 0;
  if (SystemFsync(DirectoryHandle) != 0 && !CannotBeSynchronised(errno)) return PlatformErrorCode(errno);
  return 0;
}

bool PlatformIsDevice(PlatformHandle handle) {
  struct stat st;
  return SystemFstat(static_cast<int>(handle), &st) == 0 && S_ISCHR(st.st_mode);
}

int64_t PlatformFileBytes(PlatformHandle handle) {
  struct stat st;
  if (fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

PlatformHandle PlatformStandardInputHandle() { return 0; }

bool PlatformIsStandardHandle(PlatformHandle handle) { return handle >= 0 && handle <= 2; }

#endif  // _WIN32
