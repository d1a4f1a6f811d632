// The POSIX file services seen through the text files: the error code of
// every failure that can be provoked here, the read-only rule for every
// user, the no-replace rename, the create that takes no name held, and the
// limits.
#ifndef _WIN32  // the Win32 layer has its own tests, win32_test.cpp
#include "runtime/platform/files.h"
#include "runtime/platform/signals.h"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/platform/posix.h"
#include "runtime/platform/posix_test_util.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"
#include "runtime/text_file_test_util.h"

namespace {

using kvrtest::Exists;
using kvrtest::FileSize;
using kvrtest::PlatformTest;
using kvrtest::ReadFileBytes;
using kvrtest::RunInChild;
using kvrtest::TestStops;
using kvrtest::Write;
using kvrtest::WriteFileBytes;

// The ways a file is opened, one row each: its record's naming, the open,
// the state an open that succeeds leaves, and the close.
template <typename File, typename State>
struct OpenWay {
  void (*Assign)(File&, const char*);
  void (*Open)(File&);
  State Opened;
  void (*Close)(File&);
};

constexpr OpenWay<TextFile, FileState> ForReading{AssignFile, OpenForReading, FileState::Reading, CloseFile};
constexpr OpenWay<TextFile, FileState> ForWriting{AssignFile, CreateForWriting, FileState::Writing, CloseFile};
constexpr OpenWay<ProbeFile, ProbeState> AsProbe{AssignProbe, OpenProbe, ProbeState::Open, CloseProbe};

// The code an open of name leaves; the file closed again where it opened,
// and the close's own code dropped, which is not the open's.
template <typename File, typename State>
uint16_t CodeOfOpen(const OpenWay<File, State>& way, const char* name) {
  File f = {};
  way.Assign(f, name);
  way.Open(f);
  uint16_t code = TakeIOError();
  if (f.State == way.Opened) way.Close(f);
  PendingIOError = 0;
  return code;
}

uint16_t OpenCode(const char* name) { return CodeOfOpen(ForReading, name); }
uint16_t CreateCode(const char* name) { return CodeOfOpen(ForWriting, name); }
uint16_t ProbeCode(const char* name) { return CodeOfOpen(AsProbe, name); }

uint16_t EraseCode(const char* name) {
  TextFile f = {};
  AssignFile(f, name);
  EraseFile(f);
  return TakeIOError();
}

uint16_t RenameCode(const char* from, const char* to) {
  TextFile f = {};
  AssignFile(f, from);
  RenameFile(f, to);
  return TakeIOError();
}

TEST(PlatformErrorCodeTest, MapsErrnoValues) {
  const struct {
    int Error;
    uint16_t Code;
  } cases[] = {
      {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4},   {EACCES, 5},
      {EPERM, 5},   {EISDIR, 5},  {EEXIST, 5},       {ETXTBSY, 5}, {EBADF, 6},   {EXDEV, 17},
      {EROFS, 150}, {EIO, 162},   {ELOOP, 162},      {ENXIO, 162}, {ENOSPC, 162}, {0, 162},
  };
  for (const auto& c : cases) EXPECT_EQ(PlatformErrorCode(c.Error), c.Code) << std::strerror(c.Error);
}

TEST_F(PlatformTest, MissingFileAndMissingPath) {
  WriteFileBytes("plain.txt", "x");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(OpenCode("missing.txt"), 2);
  EXPECT_EQ(ProbeCode("missing.txt"), 2);
  EXPECT_EQ(EraseCode("missing.txt"), 2);
  EXPECT_EQ(RenameCode("missing.txt", "new.txt"), 2);
  EXPECT_EQ(OpenCode("dir/missing.txt"), 2) << "the directory exists: file not found";

  for (const char* name : {"nodir/file.txt", "plain.txt/file.txt", "dir/nodir/file.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenCode(name), 3);
    EXPECT_EQ(ProbeCode(name), 3);
    EXPECT_EQ(CreateCode(name), 3);
    EXPECT_EQ(EraseCode(name), 3);
    EXPECT_EQ(RenameCode(name, "new.txt"), 3);
    EXPECT_EQ(RenameCode("plain.txt", name), 3);
  }
  EXPECT_EQ(ReadFileBytes("plain.txt"), "x");
}

// Runs as root and as an ordinary user alike: the mode decides, not the user.
TEST_F(PlatformTest, ReadOnlyFileRefusesEveryWriteAccess) {
  WriteFileBytes("ro.txt", "kept\r\n", 0444);
  EXPECT_EQ(ProbeCode("ro.txt"), 5);
  EXPECT_EQ(CreateCode("ro.txt"), 5);
  EXPECT_EQ(EraseCode("ro.txt"), 5);
  EXPECT_EQ(ReadFileBytes("ro.txt"), "kept\r\n");
  EXPECT_EQ(OpenCode("ro.txt"), 0) << "read-only access still opens it";

  PlatformHandle handle = -1;
  EXPECT_EQ(PlatformOpen("ro.txt", AccessWrite, &handle), 5);
  EXPECT_EQ(PlatformOpen("ro.txt", AccessReadWrite, &handle), 5);

  // Any one write bit makes it writable.
  WriteFileBytes("w.txt", "x", 0200);
  EXPECT_EQ(ProbeCode("w.txt"), kvrtest::RunningAsRoot() ? 0 : 5) << "owner-write but no read";
  WriteFileBytes("w2.txt", "x", 0464);
  EXPECT_EQ(EraseCode("w2.txt"), 0);
}

TEST_F(PlatformTest, RenameNeverReplaces) {
  WriteFileBytes("a.txt", "AAA");
  WriteFileBytes("b.txt", "BBB");
  EXPECT_EQ(RenameCode("a.txt", "b.txt"), 5);
  EXPECT_EQ(ReadFileBytes("a.txt"), "AAA");
  EXPECT_EQ(ReadFileBytes("b.txt"), "BBB");
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(RenameCode("a.txt", "dir"), 5);
  EXPECT_EQ(ReadFileBytes("a.txt"), "AAA");

  TextFile f = {};
  AssignFile(f, "a.txt");
  RenameFile(f, "c.txt");
  EXPECT_EQ(TakeIOError(), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Name.Chars), f.Name.Length), "c.txt");
  EXPECT_FALSE(Exists("a.txt"));
  EXPECT_EQ(ReadFileBytes("c.txt"), "AAA");

  // A read-only file can be renamed: its protection covers its contents,
  // not its name.
  WriteFileBytes("ro.txt", "R", 0444);
  EXPECT_EQ(RenameCode("ro.txt", "ro2.txt"), 0);
}

TEST_F(PlatformTest, RenameToAnotherFileSystemGives17) {
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
      access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  WriteFileBytes("a.txt", "AAA");
  std::string target = "/dev/shm/kvr_test_" + std::to_string(getpid());
  EXPECT_EQ(RenameCode("a.txt", target.c_str()), 17);
  EXPECT_EQ(ReadFileBytes("a.txt"), "AAA");
  EXPECT_FALSE(Exists(target.c_str()));
}

TEST_F(PlatformTest, DirectoryFailsEveryOpen) {
  ASSERT_EQ(mkdir("dir", 0755), 0);
  EXPECT_EQ(OpenCode("dir"), 5);
  EXPECT_EQ(ProbeCode("dir"), 5);
  EXPECT_EQ(CreateCode("dir"), 5);
  EXPECT_EQ(EraseCode("dir"), 5);
  EXPECT_TRUE(Exists("dir"));
  EXPECT_EQ(OpenCode("."), 5);
}

// Whether or not the link leads to a file, the create stops at the link:
// the file it points to is neither written nor made.
TEST_F(PlatformTest, CreateRefusesALinkAtTheName) {
  WriteFileBytes("target.txt", "kept");
  ASSERT_EQ(symlink("target.txt", "link.txt"), 0);
  ASSERT_EQ(symlink("missing.txt", "dangling.txt"), 0);
  EXPECT_EQ(CreateCode("link.txt"), 5);
  EXPECT_EQ(CreateCode("dangling.txt"), 5);
  EXPECT_EQ(ReadFileBytes("target.txt"), "kept");
  EXPECT_FALSE(Exists("missing.txt"));
}

// The file that replaces another is made only under a free name: whatever
// holds the name (a file, a hard or symbolic link, a FIFO, a directory) is
// refused with 5 and keeps its bytes, owner, mode and links. Under root the
// model belongs to another user, so that an owner taken over would show.
TEST_F(PlatformTest, CreateLikeLeavesATakenNameAsItIs) {
  WriteFileBytes("model.txt", "drawing", 0666);
  const passwd* nobody = kvrtest::RunningAsRoot() ? getpwnam("nobody") : nullptr;
  if (nobody != nullptr) {
    ASSERT_EQ(chown("model.txt", nobody->pw_uid, nobody->pw_gid), 0);
  }
  TextFile model = {};
  AssignFile(model, "model.txt");
  OpenForReading(model);
  ASSERT_EQ(TakeIOError(), 0);
  WriteFileBytes("victim.txt", "kept", 0600);
  WriteFileBytes("plain.txt", "old", 0640);
  ASSERT_EQ(link("victim.txt", "hard.txt"), 0);
  ASSERT_EQ(symlink("victim.txt", "soft.txt"), 0);
  ASSERT_EQ(symlink("missing.txt", "dangling.txt"), 0);
  ASSERT_EQ(mkfifo("fifo", 0640), 0);
  ASSERT_EQ(mkdir("dir", 0750), 0);
  // A reader holds the FIFO, so that an open of it for writing would not
  // wait but succeed, and show as a wrong code rather than as a hang.
  int reader = open("fifo", O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0) << std::strerror(errno);
  for (const char* name : {"plain.txt", "hard.txt", "soft.txt", "dangling.txt", "fifo", "dir"}) {
    SCOPED_TRACE(name);
    struct stat before, after;
    ASSERT_EQ(lstat(name, &before), 0);
    TextFile created = {};
    AssignFile(created, name);
    CreateForWritingLike(created, model);
    EXPECT_EQ(TakeIOError(), 5);
    EXPECT_EQ(created.State, FileState::Closed);
    if (created.State == FileState::Writing) CloseFile(created);
    PendingIOError = 0;
    ASSERT_EQ(lstat(name, &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(after.st_size, before.st_size);
  }
  close(reader);
  EXPECT_EQ(ReadFileBytes("victim.txt"), "kept");
  EXPECT_EQ(ReadFileBytes("plain.txt"), "old");
  EXPECT_FALSE(Exists("missing.txt"));
  CloseFile(model);
}

// Run as an ordinary user on a file of a group that is not its own: the
// group cannot be given, so the new file's group, which holds other users,
// gets no more than the others get.
TEST_F(PlatformTest, CreateLikeLimitsAGroupItCannotGive) {
  if (!kvrtest::RunningAsRoot()) GTEST_SKIP() << "needs root to make a file of a group the user is not in";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  ASSERT_EQ(chmod(Path(), 0777), 0);
  WriteFileBytes("model.txt", "x");
  ASSERT_EQ(chown("model.txt", 0, 0), 0);
  ASSERT_EQ(chmod("model.txt", 0664), 0);
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  kvrtest::ChildOutcome outcome = RunInChild([uid, gid] {
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) return 90;
    TextFile model = {}, created = {};
    AssignFile(model, "model.txt");
    OpenForReading(model);
    AssignFile(created, "new.txt");
    CreateForWritingLike(created, model);
    return static_cast<int>(TakeIOError());
  });
  ASSERT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
  struct stat st;
  ASSERT_EQ(stat("new.txt", &st), 0);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(PlatformTest, UnwritableDirectoryRefusesCreateAndErase) {
  if (kvrtest::RunningAsRoot()) GTEST_SKIP() << "root may write into any directory; run as an ordinary user";
  ASSERT_EQ(mkdir("dir", 0755), 0);
  WriteFileBytes("dir/old.txt", "x");
  ASSERT_EQ(chmod("dir", 0555), 0);
  EXPECT_EQ(CreateCode("dir/new.txt"), 5);
  EXPECT_EQ(EraseCode("dir/old.txt"), 5);
  EXPECT_EQ(RenameCode("dir/old.txt", "dir/other.txt"), 5);
  EXPECT_FALSE(Exists("dir/new.txt"));
  EXPECT_EQ(ReadFileBytes("dir/old.txt"), "x");
}

TEST_F(PlatformTest, PermissionDeniedForAnOrdinaryUser) {
  if (kvrtest::RunningAsRoot()) GTEST_SKIP() << "root reads any file; run as an ordinary user";
  WriteFileBytes("secret.txt", "x", 0200);
  EXPECT_EQ(OpenCode("secret.txt"), 5);
}

// A file-size limit makes the block write short (or fail at once): 101 at
// the write that completed the block, or at the close. SIGXFSZ must not end
// the process.
TEST_F(PlatformTest, FileSizeLimitGives101) {
  const struct {
    const char* What;
    rlim_t Limit;
    int Bytes;
    const char* Codes;  // after the write, after the close
    long SizeOnDisk;
  } cases[] = {
      // The rest of the text stays in the buffer, and the close tries it.
      {"second block cut short", 200, 300, "101 101", 200},
      {"second block refused whole", 128, 300, "101 101", 128},
      {"exactly at the limit", 256, 256, "0 0", 256},
      {"last bytes cut short at close", 130, 140, "0 101", 130},
      {"limit not reached", 4096, 300, "0 0", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    unlink("big.txt");
    kvrtest::ChildOutcome outcome = RunInChild([&c] {
      PlatformInstallHandlers(TestStops);
      struct rlimit limit = {c.Limit, c.Limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 90;
      TextFile f = {};
      AssignFile(f, "big.txt");
      CreateForWriting(f);
      if (PendingIOError != 0) return 91;
      Write(f, std::string(static_cast<size_t>(c.Bytes), 'b'));
      std::string codes = std::to_string(TakeIOError());
      CloseFile(f);
      codes += ' ';
      codes += std::to_string(TakeIOError());
      return write(1, codes.data(), codes.size()) < 0 ? 92 : 0;
    });
    ASSERT_TRUE(outcome.Exited) << "ended by signal " << outcome.Status;
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Output, c.Codes);
    EXPECT_EQ(FileSize("big.txt"), c.SizeOnDisk);
  }
}

TEST_F(PlatformTest, TooManyOpenFilesGives4) {
  WriteFileBytes("in.txt", "x");
  kvrtest::ChildOutcome outcome = RunInChild([] {
    struct rlimit limit = {32, 32};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 90;
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    if (errno != EMFILE) return 91;
    int codes = 0;
    codes += OpenCode("in.txt") == 4 ? 1 : 0;
    codes += ProbeCode("in.txt") == 4 ? 2 : 0;
    codes += CreateCode("out.txt") == 4 ? 4 : 0;
    return codes;
  });
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 7) << "1 open, 2 probe, 4 create";
  EXPECT_FALSE(Exists("out.txt"));
}

TEST_F(PlatformTest, WriteToAFullDeviceGives101) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TextFile f = {};
  AssignFile(f, "/dev/full");
  CreateForWriting(f);
  ASSERT_EQ(PendingIOError, 0);
  WriteChar(f, 'x');
  WriteLineEnd(f);
  EXPECT_EQ(TakeIOError(), 101);
  CloseFile(f);
  EXPECT_EQ(TakeIOError(), 0);
}

}  // namespace
#endif  // _WIN32
