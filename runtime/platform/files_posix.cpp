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
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstring>

#include "runtime/platform/error_codes.h"
#include "runtime/platform/posix.h"
#include "runtime/platform/posix_calls.h"
#include "runtime/platform/test_hooks.h"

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
  if (uint16_t injected = InjectedCode(ServiceOpen)) return injected;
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
  if (uint16_t injected = InjectedCode(ServiceCreate)) return injected;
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
  if (uint16_t injected = InjectedCode(ServiceClose)) {
    (void)close(fd);
    return injected;
  }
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
  if (uint16_t injected = InjectedCode(ServiceRead)) {
    *got = 0;
    return injected;
  }
  ssize_t result = SystemRead(static_cast<int>(handle), buffer, count);
  if (result < 0) {
    *got = 0;
    return PlatformErrorCode(errno);
  }
  *got = static_cast<int>(result);
  return 0;
}

uint16_t PlatformWrite(PlatformHandle handle, const unsigned char* buffer, int count, int* written) {
  if (uint16_t injected = InjectedCode(ServiceWrite)) {
    *written = 0;
    return injected;
  }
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
  if (uint16_t injected = InjectedCode(ServiceDelete)) return injected;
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
  if (uint16_t injected = InjectedCode(ServiceRename)) return injected;
  uint16_t code = RenameWithoutReplacing(oldName, newName);
  if (code == 0 && TestHooksInUse.AfterRename != nullptr) TestHooksInUse.AfterRename(oldName);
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
