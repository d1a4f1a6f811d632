// The POSIX threads' wait and wake (threads_posix.cpp), and the reading of
// the machine's load (load_posix.cpp): the affinity mask, the cgroup CPU
// quota of either version and the ready threads.
#ifndef _WIN32  // the Win32 layer has its own tests, win32_test.cpp
#include "runtime/platform/load.h"
#include "runtime/platform/threads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "runtime/platform/posix_test_util.h"
#include "runtime/runtime_test_util.h"

namespace {

using kvrtest::PlatformTest;
using kvrtest::RunInChild;
using kvrtest::WriteFileBytes;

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
  LoadSample sample = PlatformLoadSample(false);
  // The kernel adds to a thread's run time when it leaves a processor, so a
  // thread that has just begun may show none yet: it gives up its processor
  // until the time shows, for as long as the watchdog allows.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       sample.TimesKnown && sample.Ran == 0 && std::chrono::steady_clock::now() < until;) {
    sched_yield();
    sample = PlatformLoadSample(false);
  }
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

}  // namespace
#endif  // _WIN32
