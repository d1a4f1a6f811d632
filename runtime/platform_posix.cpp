// The operating-system services of runtime/platform.h over POSIX.
//
// The file services keep the behaviour the rest of the program relies on:
//  - a file without any write permission bit is read-only for every user,
//    root included, so the mode is checked here and not left to the kernel;
//  - rename never replaces an existing file;
//  - a missing directory in a name is "path not found" (3), a missing file
//    in an existing directory "file not found" (2);
//  - a call interrupted by a signal (EINTR) is made again, close excepted;
//    a file-size limit shows as a short write because SIGXFSZ is ignored
//    for the run.
#ifndef _WIN32

#include "runtime/platform.h"
#include "runtime/platform_posix.h"

#include <cerrno>
#include <cfenv>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include "runtime/fault_injection.h"
#include "runtime/platform/error_codes.h"
#include "runtime/system_calls.h"

extern char** environ;

namespace {

// ---------------------------------------------------------------- system calls
//
// The rows of the system-call table (runtime/system_calls.h) as the system
// has them. Every call into the system that the file services make goes
// through the table in use, which the fault-injection build swaps for its
// counting wrappers (runtime/fault_injection.h); elsewhere it is this
// constant table, and each call is the plain system call.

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

namespace {

// A call that reports EINTR was interrupted before it did anything and is
// simply made again, until it either succeeds or fails for another reason.
// Every call that may be interrupted goes through here but close, which is
// never made twice (SystemClose). The calls here all report failure as -1.
template <typename Call>
auto RetryInterrupted(Call call) -> decltype(call()) {
  decltype(call()) result;
  do result = call();
  while (result == -1 && errno == EINTR);
  return result;
}

// The file services call these.

int SystemOpen(const char* name, int flags, mode_t mode = 0) {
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

// The current directory as PlatformLockDirectory opened it, locked unless
// its file system keeps no locks; -1 when the run holds none. Never closed
// by the program: the end of the process releases handle and lock.
int DirectoryHandle = -1;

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

// ---------------------------------------------------------------- signals

struct SavedDisposition {
  int Signal;
  struct sigaction Action;
};

SavedDisposition SavedDispositions[] = {{SIGINT, {}}, {SIGFPE, {}}, {SIGXFSZ, {}}};
constexpr int SavedDispositionCount = sizeof SavedDispositions / sizeof SavedDispositions[0];
bool HandlersInstalled = false;

// The floating-point environment the process was started with, given back
// on the way out. Where this layer knows the processor's own instructions
// for it, they save and load it, so that the program needs no maths
// library (whose loading is a good part of a short run's start).
#if defined(__x86_64__)
struct FloatingPointState {
  unsigned char X87[28];  // control, status and tag words, last instruction and operand
  uint32_t Mxcsr;
};

void SaveFloatingPointState(FloatingPointState& state) {
  // fnstenv also masks every x87 exception; fldenv puts the masks back.
  __asm__ volatile("fnstenv %0\n\tfldenv %0" : "+m"(state.X87));
  __asm__ volatile("stmxcsr %0" : "=m"(state.Mxcsr));
}

void RestoreFloatingPointState(const FloatingPointState& state) {
  __asm__ volatile("fldenv %0" : : "m"(state.X87));
  __asm__ volatile("ldmxcsr %0" : : "m"(state.Mxcsr));
}
#elif defined(__aarch64__)
struct FloatingPointState {
  uint64_t Control;
  uint64_t Status;
};

void SaveFloatingPointState(FloatingPointState& state) {
  __asm__ volatile("mrs %0, fpcr" : "=r"(state.Control));
  __asm__ volatile("mrs %0, fpsr" : "=r"(state.Status));
}

void RestoreFloatingPointState(const FloatingPointState& state) {
  __asm__ volatile("msr fpcr, %0" : : "r"(state.Control));
  __asm__ volatile("msr fpsr, %0" : : "r"(state.Status));
}
#else
// fegetenv and fesetenv fail only where the processor has no floating-point
// environment to get or set, and then there is none to give back either.
using FloatingPointState = fenv_t;
void SaveFloatingPointState(FloatingPointState& state) { (void)std::fegetenv(&state); }
void RestoreFloatingPointState(const FloatingPointState& state) { (void)std::fesetenv(&state); }
#endif

FloatingPointState SavedFloatingPointState;

int ArgumentCount = 0;
char** Arguments = nullptr;

// The run-time's ends of the run, as PlatformInstallHandlers was given them.
PlatformStops Stops = {nullptr, nullptr};

void UserBreakHandler(int) { Stops.UserBreak(); }

void DivideFaultHandler(int) { Stops.DivisionFault(); }

// sigaction, sigprocmask and the signal-set calls fail only for a signal
// number the system does not have or cannot catch, an unknown way of
// changing the mask (EINVAL), or a pointer outside the process (EFAULT).
// The signals here are SIGINT, SIGFPE, SIGXFSZ and SIGPIPE, all of which
// exist and may be caught, and the sets and actions are the process's own,
// so none of these calls can fail and their results are not looked at. The
// signal calls of this file go through these three.

sigset_t SignalSet(std::initializer_list<int> signals) {
  sigset_t set;
  (void)sigemptyset(&set);
  for (int signal : signals) (void)sigaddset(&set, signal);
  return set;
}

void SetDisposition(int signal, const struct sigaction* action, struct sigaction* previous) {
  (void)sigaction(signal, action, previous);
}

void ChangeSignalMask(int how, std::initializer_list<int> signals) {
  sigset_t set = SignalSet(signals);
  (void)sigprocmask(how, &set, nullptr);
}

void Install(int signal, void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  (void)sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  SetDisposition(signal, &action, nullptr);
}

// Gives the standard handle fd the open handle opened, and closes opened.
// A dup2 that fails (it can only run out of handles, and none is free
// below 3 but fd itself) leaves fd closed, as the run found it: the next
// open then takes its number, as it would have without this step. The
// close of the spare handle releases it whatever it reports.
void MoveOntoStandardHandle(int opened, int fd) {
  (void)RetryInterrupted([&] { return dup2(opened, fd); });
  (void)close(opened);
}

// A closed standard handle would be handed out again by the next open and
// then never closed, and the report would go into that file: give each
// closed one to the null device before anything else is opened.
void OccupyStandardHandles() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = SystemOpen("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) MoveOntoStandardHandle(opened, fd);
  }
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

// The create of both services; a new file gets the permission bits given,
// less the umask. A new file first; an existing one is opened without
// truncation, its mode checked, and only then cut to length 0, so that a
// read-only file is never emptied, not even by root. Neither open follows a
// symbolic link at the name: the file a link points to is never written.
uint16_t CreateWithMode(const char* name, mode_t mode, int* handle) {
  KVR_INJECT_FAULT(FaultCreate);
  int fd = SystemOpen(name, O_WRONLY | O_CREAT | O_EXCL, mode);
  if (fd >= 0) {
    *handle = fd;
    return 0;
  }
  if (errno != EEXIST) return CodeOfCreateError(name, errno);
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
  uint16_t code = CreateWithMode(name, 0666, &fd);
  if (code == 0) *handle = fd;
  return code;
}

uint16_t PlatformCreateLike(const char* name, PlatformHandle model, PlatformHandle* handle) {
  struct stat st;
  if (SystemFstat(static_cast<int>(model), &st) != 0) return PlatformErrorCode(errno);
  // For the owner alone until it has the model's bits: no one else can open
  // it in the meantime and read what is written later.
  int fd = -1;
  uint16_t code = CreateWithMode(name, 0600, &fd);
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

PlatformHandle PlatformStandardInputHandle() { return 0; }

bool PlatformIsStandardHandle(PlatformHandle handle) { return handle >= 0 && handle <= 2; }

// ---------------------------------------------------------------- process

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
#ifdef KVR_FUZZ
  // Fuzz builds: back to the fuzz target that armed it (tests/fuzz/fuzz_hook.h).
  void FuzzReturnFromStop(uint8_t status);
  // The next run in this process must find the directory as a new process
  // would: unlocked.
  if (DirectoryHandle >= 0) (void)close(DirectoryHandle);  // releases the lock whatever it reports
  DirectoryHandle = -1;
  FuzzReturnFromStop(status);
#endif
  KVR_TRACE_EXIT(status);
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

void PlatformInstallHandlers(const PlatformStops& stops) {
  Stops = stops;
  OccupyStandardHandles();
  // After the standard handles are taken, so that the log cannot take one.
  KVR_FAULT_START();
  for (SavedDisposition& saved : SavedDispositions) SetDisposition(saved.Signal, nullptr, &saved.Action);
  SaveFloatingPointState(SavedFloatingPointState);
  HandlersInstalled = true;
  // A user break ends the run whatever the parent had set up for it: an
  // inherited ignore or block would let a break go unnoticed.
  Install(SIGINT, UserBreakHandler);
  ChangeSignalMask(SIG_UNBLOCK, {SIGINT});
  Install(SIGFPE, DivideFaultHandler);
  Install(SIGXFSZ, SIG_IGN);
}

void PlatformRestoreHandlers() {
  if (!HandlersInstalled) return;
  // Called on the way out only: a break during the exit must not replace
  // the status with a death by signal, so it is held off from here on; so
  // are the signals the report line would otherwise raise: the file-size
  // signal when standard output is a file at its size limit, the broken
  // pipe when it is a pipe whose reader has gone. The write then just
  // fails, and the status stays the code.
  ChangeSignalMask(SIG_BLOCK, {SIGINT, SIGXFSZ, SIGPIPE});
  for (int i = SavedDispositionCount - 1; i >= 0; --i)
    SetDisposition(SavedDispositions[i].Signal, &SavedDispositions[i].Action, nullptr);
  RestoreFloatingPointState(SavedFloatingPointState);
  HandlersInstalled = false;
}

void PlatformHoldOffUserBreak() {
  // The helper threads block every signal, so a break held off here stays
  // pending until the process ends, and the process ends with its status.
  ChangeSignalMask(SIG_BLOCK, {SIGINT});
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

// ---------------------------------------------------------------- threads

#include <pthread.h>
#include <sched.h>
#if defined(__linux__)
#include <linux/futex.h>
#endif

namespace {

#if defined(__linux__)
// The system's own files read below: raw calls, never the counted ones of
// the file services, so that the count of processors leaves no trace in a
// run's calls. Lines longer than the buffer are cut (their ends are never
// needed: the fields looked at come first, or are short).
struct LineSource {
  int Fd;
  char Bytes[1024];
  int Start;
  int End;
};

bool OpenLines(LineSource& s, const char* path) {
  s.Fd = open(path, O_RDONLY | O_CLOEXEC);
  s.Start = s.End = 0;
  return s.Fd >= 0;
}

void CloseLines(LineSource& s) {
  if (s.Fd >= 0) close(s.Fd);
  s.Fd = -1;
}

// The next line, without its line end, zero-terminated in line; false at
// the end of the file.
bool NextLine(LineSource& s, char* line, int capacity) {
  int length = 0;
  bool any = false;
  for (;;) {
    if (s.Start == s.End) {
      ssize_t got = read(s.Fd, s.Bytes, sizeof s.Bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      s.Start = 0;
      s.End = static_cast<int>(got);
    }
    any = true;
    char c = s.Bytes[s.Start++];
    if (c == '\n') break;
    if (length < capacity - 1) line[length++] = c;
  }
  line[length] = 0;
  return any;
}

// The first line of a file, or false.
bool FirstLine(const char* path, char* line, int capacity) {
  LineSource s;
  if (!OpenLines(s, path)) return false;
  bool got = NextLine(s, line, capacity);
  CloseLines(s);
  return got;
}

// The field-th blank-separated field of line (from 0), zero-terminated in
// field; false when there is none.
bool Field(const char* line, int index, char* field, int capacity) {
  const char* p = line;
  for (int i = 0;; ++i) {
    while (*p == ' ') ++p;
    if (*p == 0) return false;
    const char* end = p;
    while (*end != 0 && *end != ' ') ++end;
    if (i == index) {
      int n = static_cast<int>(end - p) < capacity - 1 ? static_cast<int>(end - p) : capacity - 1;
      std::memcpy(field, p, static_cast<size_t>(n));
      field[n] = 0;
      return true;
    }
    p = end;
  }
}

// True when list, comma-separated, holds word.
bool ListHolds(const char* list, const char* word) {
  size_t length = std::strlen(word);
  for (const char* p = list; *p != 0;) {
    const char* end = std::strchr(p, ',');
    size_t n = end == nullptr ? std::strlen(p) : static_cast<size_t>(end - p);
    if (n == length && std::strncmp(p, word, length) == 0) return true;
    if (end == nullptr) break;
    p = end + 1;
  }
  return false;
}

constexpr int PathCapacity = 512;
constexpr int NoQuota = 1 << 30;

// Processors' worth of a quota and its period, rounded up; NoQuota for none.
int QuotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return NoQuota;
  long long n = (quota + period - 1) / period;
  return n < NoQuota ? static_cast<int>(n) : NoQuota;
}

// The quota of one cgroup directory: cpu.max ("max 100000" or "50000
// 100000") in version 2, cpu.cfs_quota_us and cpu.cfs_period_us (-1: none)
// in version 1.
int DirectoryQuota(const char* directory, bool version2) {
  char path[PathCapacity + 32];
  char line[128];
  if (version2) {
    std::snprintf(path, sizeof path, "%s/cpu.max", directory);
    if (!FirstLine(path, line, sizeof line) || std::strncmp(line, "max", 3) == 0) return NoQuota;
    long long quota = 0, period = 0;
    if (std::sscanf(line, "%lld %lld", &quota, &period) != 2) return NoQuota;
    return QuotaProcessors(quota, period);
  }
  std::snprintf(path, sizeof path, "%s/cpu.cfs_quota_us", directory);
  if (!FirstLine(path, line, sizeof line)) return NoQuota;
  long long quota = std::atoll(line);
  std::snprintf(path, sizeof path, "%s/cpu.cfs_period_us", directory);
  if (!FirstLine(path, line, sizeof line)) return NoQuota;
  return QuotaProcessors(quota, std::atoll(line));
}

// The smallest quota of the cgroup at mount + relative and of every cgroup
// above it up to the mount: a parent's quota bounds its children too.
int QuotaUpFrom(const char* mount, const char* relative, bool version2) {
  char directory[PathCapacity];
  int n = std::snprintf(directory, sizeof directory, "%s%s", mount, std::strcmp(relative, "/") == 0 ? "" : relative);
  if (n <= 0 || n >= static_cast<int>(sizeof directory)) return NoQuota;
  const int mountLength = static_cast<int>(std::strlen(mount));
  int smallest = NoQuota;
  for (;;) {
    int q = DirectoryQuota(directory, version2);
    if (q < smallest) smallest = q;
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr || slash - directory < mountLength) break;
    *slash = 0;
  }
  return smallest;
}

// This process's cgroup path for version 2 ("0::/path") or for the version
// 1 hierarchy that holds the cpu controller ("4:cpu,cpuacct:/path").
bool OwnCgroup(bool version2, char* path, int capacity) {
  LineSource s;
  if (!OpenLines(s, "/proc/self/cgroup")) return false;
  char line[PathCapacity];
  bool found = false;
  while (!found && NextLine(s, line, sizeof line)) {
    char* first = std::strchr(line, ':');
    char* second = first == nullptr ? nullptr : std::strchr(first + 1, ':');
    if (second == nullptr) continue;
    *second = 0;
    bool match = version2 ? first[1] == 0 && std::strncmp(line, "0", 1) == 0 : ListHolds(first + 1, "cpu");
    if (!match) continue;
    std::snprintf(path, static_cast<size_t>(capacity), "%s", second + 1);
    found = true;
  }
  CloseLines(s);
  return found;
}

// The CPU quota in processors (NoQuota for none), through the cgroup
// mounts of /proc/self/mountinfo: "id parent dev root mountpoint options
// [optional...] - type source superoptions". A cgroup path is taken
// relative to the mount's root, as inside a container.
int CgroupQuota() {
  char own2[PathCapacity], own1[PathCapacity];
  const bool have2 = OwnCgroup(true, own2, sizeof own2);
  const bool have1 = OwnCgroup(false, own1, sizeof own1);
  if (!have2 && !have1) return NoQuota;
  LineSource s;
  if (!OpenLines(s, "/proc/self/mountinfo")) return NoQuota;
  int smallest = NoQuota;
  char line[2 * PathCapacity];
  while (NextLine(s, line, sizeof line)) {
    const char* dash = std::strstr(line, " - ");
    if (dash == nullptr) continue;
    char type[32], superOptions[256], root[PathCapacity], mount[PathCapacity];
    if (!Field(dash + 3, 0, type, sizeof type) || !Field(line, 3, root, sizeof root) ||
        !Field(line, 4, mount, sizeof mount))
      continue;
    const bool version2 = std::strcmp(type, "cgroup2") == 0;
    if (version2 ? !have2 : std::strcmp(type, "cgroup") != 0 || !have1) continue;
    if (!version2 && (!Field(dash + 3, 2, superOptions, sizeof superOptions) || !ListHolds(superOptions, "cpu")))
      continue;
    const char* own = version2 ? own2 : own1;
    size_t rootLength = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    if (std::strncmp(own, root, rootLength) != 0) continue;
    int q = QuotaUpFrom(mount, own + rootLength, version2);
    if (q < smallest) smallest = q;
  }
  CloseLines(s);
  return smallest;
}
#endif

void* RunThread(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

}  // namespace

int PlatformAllowedProcessors() {
  int count = 0;
#if defined(__linux__)
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) count = CPU_COUNT(&allowed);
#endif
  if (count <= 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  return count;
}

int PlatformProcessorCount() {
  int count = PlatformAllowedProcessors();
#if defined(__linux__)
  int quota = CgroupQuota();
  if (quota < count) count = quota;
#endif
  return count > 0 ? count : 1;
}

int PlatformIdleProcessors() {
#if defined(__linux__)
  // "0.52 0.58 0.59 3/467 12345": the fourth field is the threads ready to
  // run now, of all there are.
  char line[128], field[32];
  if (!FirstLine("/proc/loadavg", line, sizeof line) || !Field(line, 3, field, sizeof field)) return -1;
  // The count of processors online is read from a file too: once.
  static long online = 0;
  if (online == 0) online = sysconf(_SC_NPROCESSORS_ONLN);
  const long running = std::atol(field);
  if (online <= 0 || running <= 0) return -1;
  return online > running ? static_cast<int>(online - running) : 0;
#else
  return -1;
#endif
}

bool PlatformThreadTimes(uint64_t* running, uint64_t* waiting) {
#if defined(__linux__)
  // "1174242 132109 2": the time on a processor, the time waiting for one,
  // and the count of turns.
  char line[128];
  unsigned long long run = 0, wait = 0;
  if (!FirstLine("/proc/thread-self/schedstat", line, sizeof line) || std::sscanf(line, "%llu %llu", &run, &wait) != 2)
    return false;
  *running = run;
  *waiting = wait;
  return true;
#else
  (void)running;
  (void)waiting;
  return false;
#endif
}

bool PlatformStartThread(void (*body)()) {
  // The thread is created with every signal blocked (it inherits the mask
  // in force at its creation); the work's own mask is put back at once.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // The thread only makes system calls: a small stack keeps memory flat.
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  int result = pthread_create(&thread, &attributes, RunThread, reinterpret_cast<void*>(body));
  pthread_attr_destroy(&attributes);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return result == 0;
}

// A futex where there is one, and the standard library's wait elsewhere:
// both compare and sleep in one step. No timeout: nothing depends on a
// wait ending by itself.
void PlatformWait(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
  word.wait(value);
#endif
}

void PlatformWake(std::atomic<uint32_t>& word) {
#if defined(__linux__)
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 0x7fffffff, nullptr, nullptr, 0);
#else
  word.notify_all();
#endif
}

#endif  // _WIN32
