// The POSIX platform layer seen through the text files: the error code of
// every failure that can be provoked here, the read-only rule for every
// user, the no-replace rename, the limits, and the process services.
#ifndef _WIN32  // the Win32 layer has its own tests, win32_test.cpp
#include "runtime/platform/files.h"
#include "runtime/platform/load.h"
#include "runtime/platform/process.h"
#include "runtime/platform/signals.h"
#include "runtime/platform/threads.h"

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sched.h>
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

#include "runtime/platform/fault_injection.h"
#include "runtime/platform/posix.h"
#include "runtime/runtime_test_util.h"
#include "runtime/text_file.h"

namespace {

using kvrtest::Exists;
using kvrtest::FileSize;
using kvrtest::ReadFileBytes;
using kvrtest::RunInChild;
using kvrtest::WriteFileBytes;

class PlatformTest : public kvrtest::ScratchTest {};

// The stops of these tests' children: neither a break nor a division fault
// is provoked here, and each would end the child with a status of its own.
const PlatformStops TestStops = {[] { _exit(97); }, [] { _exit(98); }};

void Write(TextFile& f, const std::string& text) {
  WriteText(f, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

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

// ---------------------------------------------------------------- threads

// Two threads hand a turn back and forth through one word, each sleeping in
// PlatformWait until the other has moved it. A wait that tested the word
// and then slept in two steps would, sooner or later, sleep through the
// other's move and wake: the test would then hang until its time-out.
TEST(PlatformThreadTest, AWaitNeverMissesTheWakeThatFollowsAChange) {
  constexpr uint32_t Turns = 20000;
  std::atomic<uint32_t> turn{0};
  auto play = [&turn](uint32_t mine) {
    for (uint32_t t = mine; t < 2 * Turns; t += 2) {
      for (uint32_t seen; (seen = turn.load()) != t;) PlatformWait(turn, seen);
      turn.store(t + 1);
      PlatformWake(turn);
    }
  };
  std::thread other(play, 1);
  play(0);
  other.join();
  EXPECT_EQ(turn.load(), 2 * Turns);
  // A word that no longer holds the value is not waited on at all.
  PlatformWait(turn, 0);
}

#if defined(__linux__)
// The processors the process may use: those of its affinity mask, and no
// more than a CPU quota of its cgroup rounded up (a container given one
// processor counts one, whatever the machine has).
int UsableProcessors() {
  const LoadSample s = PlatformLoadSample(true);
  return s.Quota > 0 && s.Quota < s.Allowed ? s.Quota : s.Allowed;
}

// The reading counts the affinity mask, the quota and the machine's ready
// threads (this one among them), and gives the thread's own times.
TEST(PlatformThreadTest, LoadSampleFollowsTheMaskAndTheQuota) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int mask = CPU_COUNT(&allowed);
  const LoadSample sample = PlatformLoadSample(false);
  EXPECT_EQ(sample.Allowed, mask);
  EXPECT_GE(sample.Online, mask);
  EXPECT_EQ(sample.Quota, 0) << "not asked for";
  EXPECT_GE(sample.Ready, 1);
  EXPECT_GE(sample.ReadyMinute, 0);
  EXPECT_TRUE(sample.TimesKnown);
  EXPECT_GT(sample.Ran, 0u);
  EXPECT_GE(UsableProcessors(), 1);
  EXPECT_LE(UsableProcessors(), mask);
  kvrtest::ChildOutcome one = RunInChild([] {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(sched_getcpu(), &only);
    if (sched_setaffinity(0, sizeof only, &only) != 0) return 99;
    return UsableProcessors();
  });
  EXPECT_TRUE(one.Exited);
  EXPECT_EQ(one.Status, 1);

  // A quota needs a cgroup of one's own: root on a machine whose version 1
  // cpu hierarchy may be written.
  const std::string group = "/sys/fs/cgroup/cpu/kvr-quota-test-" + std::to_string(getpid());
  if (geteuid() != 0 || mkdir(group.c_str(), 0755) != 0)
    GTEST_SKIP() << "no cgroup of its own for a quota here";
  auto put = [](const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY);
    bool done = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return done;
  };
  for (const auto& [quota, expected] : {std::pair{100000, 1}, std::pair{150000, 2}, std::pair{350000, 4}}) {
    ASSERT_TRUE(put(group + "/cpu.cfs_period_us", "100000\n"));
    ASSERT_TRUE(put(group + "/cpu.cfs_quota_us", std::to_string(quota) + "\n"));
    kvrtest::ChildOutcome inside = RunInChild([&group] {
      const std::string me = std::to_string(getpid()) + "\n";
      int fd = open((group + "/cgroup.procs").c_str(), O_WRONLY);
      if (fd < 0 || write(fd, me.data(), me.size()) != static_cast<ssize_t>(me.size())) return 99;
      close(fd);
      return UsableProcessors();
    });
    EXPECT_TRUE(inside.Exited);
    EXPECT_EQ(inside.Status, std::min(expected, mask)) << "quota " << quota;
  }
  rmdir(group.c_str());
}

// The quota is read from a tree given by the process's cgroup file and the
// mounts: version 2's cpu.max and version 1's cpu.cfs_quota_us over
// cpu.cfs_period_us, the smallest of the cgroup and every cgroup above it
// up to the mount, with the cgroup path taken relative to the mount's root
// (as inside a container), and the smaller of the two versions where both
// are there.
TEST_F(PlatformTest, QuotaIsReadFromEitherVersionOfTheCgroupTree) {
  const std::string root = Path();
  auto put = [](const std::string& path, const std::string& text) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
      (void)mkdir(path.substr(0, slash).c_str(), 0755);
    WriteFileBytes(path.c_str(), text);
  };
  const std::string v2mount = "30 25 0:27 / " + root + "/unified rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1mount = "31 25 0:28 /docker/abc " + root + "/cpu rw shared:9 - cgroup cgroup rw,cpu,cpuacct\n";
  const std::string otherV1 = "32 25 0:29 / " + root + "/memory rw - cgroup cgroup rw,memory\n";
  put(root + "/unified/box/cpu.max", "150000 100000\n");
  put(root + "/unified/box/run/cpu.max", "max 100000\n");
  put(root + "/unified/open/cpu.max", "max 100000\n");
  put(root + "/unified/tight/cpu.max", "50000 100000\n");
  put(root + "/cpu/cpu.cfs_quota_us", "250000\n");
  put(root + "/cpu/cpu.cfs_period_us", "100000\n");
  put(root + "/cpu/free/cpu.cfs_quota_us", "-1\n");
  put(root + "/cpu/free/cpu.cfs_period_us", "100000\n");
  put(root + "/memory/cpu.cfs_quota_us", "100000\n");
  put(root + "/memory/cpu.cfs_period_us", "100000\n");
  struct Case {
    const char* cgroup;
    std::string mounts;
    int expected;
  };
  const Case cases[] = {
      {"0::/box/run\n", v2mount, 2},                          // the parent's 1.5 bounds the child
      {"0::/open\n", v2mount, 0},                             // "max"
      {"0::/tight\n", v2mount + v1mount, 1},                  // no version 1 line: its mount is not looked at
      {"4:cpu,cpuacct:/docker/abc\n0::/open\n", v2mount + v1mount, 3},  // relative to the mount's root
      {"4:cpu,cpuacct:/docker/abc/free\n0::/tight\n", v1mount + v2mount, 1},
      {"4:cpu,cpuacct:/docker/abc/free\n", v1mount, 3},       // -1 below a parent's 2.5
      {"4:cpu,cpuacct:/elsewhere\n", v1mount, 0},             // outside the mount's root
      {"5:memory:/\n", otherV1, 0},                           // not the cpu hierarchy
      {"0::/box/run\n", "", 0},                               // no cgroup mounted
  };
  for (const Case& c : cases) {
    WriteFileBytes("cgroup", c.cgroup);
    WriteFileBytes("mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/vda rw\n" + c.mounts);
    EXPECT_EQ(PlatformQuotaFrom("cgroup", "mountinfo"), c.expected) << c.cgroup;
  }
  EXPECT_EQ(PlatformQuotaFrom("missing", "mountinfo"), 0);
}
#endif

// ---------------------------------------------------------------- process

TEST(PlatformProcessTest, CommandTailIsABlankBeforeEachArgument) {
  char program[] = "kvrfilter", a[] = "/S0.2", b[] = "two  words", c[] = "", d[] = "-x";
  char* argv[] = {program, a, b, c, d, nullptr};
  FixedString<127> tail;
  PlatformSetArguments(5, argv);
  PlatformCommandTail(tail);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail.Chars), tail.Length), " /S0.2 two  words  -x");

  std::string longArgument(200, 'L');
  char* longArgv[] = {program, a, longArgument.data(), nullptr};
  PlatformSetArguments(3, longArgv);
  PlatformCommandTail(tail);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(tail.Chars), tail.Length), " /S0.2 " + std::string(120, 'L'));

  PlatformSetArguments(1, argv);
  PlatformCommandTail(tail);
  EXPECT_EQ(tail.Length, 0);
  PlatformSetArguments(0, nullptr);
}

extern "C" char** environ;

TEST(PlatformProcessTest, EnvironmentEntryIsTheFirstWithThePrefix) {
  char e1[] = "PATH=/bin", e2[] = "870=no", e3[] = "87=Yes", e4[] = "87=n", e5[] = "87";
  char* entries[] = {e1, e2, e3, e4, e5, nullptr};
  char** saved = environ;
  environ = entries;
  const char* value = PlatformEnvironmentEntry("87=");
  const char* missing = PlatformEnvironmentEntry("HOME=");
  environ = saved;
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "Yes");
  EXPECT_EQ(missing, nullptr);
}

// The cursor escapes go to the controlling terminal and never to standard
// output; without a terminal nothing happens, and a cursor that was never
// hidden is not shown.
TEST(PlatformProcessTest, CursorEscapesGoOnlyToTheTerminal) {
  kvrtest::ChildOutcome outcome = RunInChild([] {
    if (setsid() < 0) return 90;  // no controlling terminal from here on
    PlatformHideCursor();
    PlatformShowCursor();
    return 0;
  });
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "");

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
  const char* slaveName = ptsname(master);
  ASSERT_NE(slaveName, nullptr);
  std::string slave = slaveName;
  outcome = RunInChild([&slave] {
    if (setsid() < 0) return 90;
    int fd = open(slave.c_str(), O_RDWR);  // becomes the controlling terminal
    if (fd < 0) return 91;
    PlatformShowCursor();  // never hidden: nothing
    PlatformHideCursor();
    PlatformShowCursor();
    PlatformShowCursor();  // shown already: nothing more
    close(fd);
    return 0;
  });
  EXPECT_EQ(outcome.Status, 0);
  EXPECT_EQ(outcome.Output, "");
  // Each escape is a write of its own, and one read of the master may
  // return the first alone: read until both are in or nothing more comes.
  const std::string expected = "\x1b[?25l\x1b[?25h";
  std::string seen;
  pollfd ready{master, POLLIN, 0};
  while (seen.size() < expected.size() && poll(&ready, 1, 5000) > 0) {
    char chunk[32];
    ssize_t got = read(master, chunk, sizeof chunk);
    if (got <= 0) break;
    seen.append(chunk, static_cast<size_t>(got));
  }
  close(master);
  EXPECT_EQ(seen, expected);
}

}  // namespace

namespace {

// Test builds with KVR_FAULT_INJECTION: the chosen call fails with the
// chosen code, and the text files pass the code on. A setting that cannot
// be read stops the run before it starts, naming the setting.
TEST_F(PlatformTest, InjectedFaultReachesTheTextFile) {
#ifndef KVR_FAULT_INJECTION
  GTEST_SKIP() << "built without KVR_FAULT_INJECTION";
#else
  std::string input(300, 'i');
  WriteFileBytes("in.txt", input);
  const struct {
    const char* Entry;
    const char* Value;
    int Status;
    const char* Codes;  // after the open, the reads and the close
  } cases[] = {
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:2:154", .Status = 0, .Codes = "0 154 0"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "open:1:152", .Status = 0, .Codes = "152 104 103"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "close:1:162", .Status = 0, .Codes = "0 0 162"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:9:154", .Status = 0, .Codes = "0 0 0"},
      {.Entry = "KVR_FAULT_CALLS", .Value = "read#1:EIO", .Status = 0, .Codes = "0 162 0"},
      {.Entry = "KVR_FAULT_CALLS", .Value = "close#1:EIO", .Status = 0, .Codes = "0 0 162"},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "other:1:5", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_SERVICE", .Value = "read:x:154", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "3:EIOX", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "reed#1:EIO", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_CALLS", .Value = "read:2:154", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_TIMEOUT", .Value = "soon", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT_BREAK_AFTER", .Value = "unlnk#1", .Status = FaultSettingStatus, .Codes = ""},
      {.Entry = "KVR_FAULT", .Value = "read:2:154", .Status = FaultSettingStatus, .Codes = ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Entry) + "=" + c.Value);
    kvrtest::ChildOutcome outcome = RunInChild([&c] {
      setenv(c.Entry, c.Value, 1);
      int messages = open("messages", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (messages < 0 || dup2(messages, 2) < 0) return 91;
      InstallFaultPoint();
      PlatformInstallHandlers(TestStops);
      TextFile f = {};
      AssignFile(f, "in.txt");
      OpenForReading(f);
      std::string codes = std::to_string(TakeIOError());
      TextString line;
      ReadLine(f, 255, line);
      ReadLine(f, 255, line);
      codes += ' ';
      codes += std::to_string(TakeIOError());
      CloseFile(f);
      codes += ' ';
      codes += std::to_string(TakeIOError());
      return write(1, codes.data(), codes.size()) < 0 ? 92 : 0;
    });
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, c.Status);
    EXPECT_EQ(outcome.Output, c.Codes);
    const std::string messages = ReadFileBytes("messages");
    if (c.Status == 0)
      EXPECT_EQ(messages, "");
    else
      EXPECT_NE(messages.find(std::string("kvrfilter: ") + c.Entry), std::string::npos) << messages;
  }
#endif
}

}  // namespace
#endif  // _WIN32
