// The reading of runtime/platform/load.h over POSIX: the processors from
// the affinity mask and the cgroup CPU quota (either version), the threads
// ready to run from /proc/loadavg and the thread's own times from
// /proc/thread-self/schedstat, the last two on Linux only.
#ifndef _WIN32

#include "runtime/platform/load.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/posix_calls.h"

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
  s.Fd = RetryInterrupted([&] { return open(path, O_RDONLY | O_CLOEXEC); });
  s.Start = s.End = 0;
  return s.Fd >= 0;
}

// The handle only read a file of the system's: it is released whatever
// close reports, and nothing read from it is lost.
void CloseLines(LineSource& s) {
  if (s.Fd >= 0) (void)close(s.Fd);
  s.Fd = -1;
}

// The next line, without its line end, zero-terminated in line; false at
// the end of the file.
bool NextLine(LineSource& s, char* line, int capacity) {
  int length = 0;
  bool any = false;
  for (;;) {
    if (s.Start == s.End) {
      ssize_t got = RetryInterrupted([&] { return read(s.Fd, s.Bytes, sizeof s.Bytes); });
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

// The process's cgroup paths, from one pass over its cgroup file: version
// 2's ("0::/path") and that of the version 1 hierarchy that holds the cpu
// controller ("4:cpu,cpuacct:/path"); each flag says whether it was found.
struct OwnCgroups {
  bool Have2;
  bool Have1;
  char Own2[PathCapacity];
  char Own1[PathCapacity];
};

void ReadOwnCgroups(const char* cgroupFile, OwnCgroups& own) {
  own.Have2 = own.Have1 = false;
  LineSource s;
  if (!OpenLines(s, cgroupFile)) return;
  char line[PathCapacity];
  while (NextLine(s, line, sizeof line)) {
    char* first = std::strchr(line, ':');
    char* second = first == nullptr ? nullptr : std::strchr(first + 1, ':');
    if (second == nullptr) continue;
    *second = 0;
    const bool version2 = first[1] == 0 && std::strncmp(line, "0", 1) == 0;
    if (version2 && !own.Have2) {
      std::snprintf(own.Own2, sizeof own.Own2, "%s", second + 1);
      own.Have2 = true;
    } else if (!version2 && !own.Have1 && ListHolds(first + 1, "cpu")) {
      std::snprintf(own.Own1, sizeof own.Own1, "%s", second + 1);
      own.Have1 = true;
    }
  }
  CloseLines(s);
}

// The CPU quota in processors (NoQuota for none), through the cgroup
// mounts of /proc/self/mountinfo: "id parent dev root mountpoint options
// [optional...] - type source superoptions". A cgroup path is taken
// relative to the mount's root, as inside a container.
int CgroupQuota(const char* cgroupFile, const char* mountinfoFile) {
  OwnCgroups own;
  ReadOwnCgroups(cgroupFile, own);
  if (!own.Have2 && !own.Have1) return NoQuota;
  LineSource s;
  if (!OpenLines(s, mountinfoFile)) return NoQuota;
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
    if (version2 ? !own.Have2 : std::strcmp(type, "cgroup") != 0 || !own.Have1) continue;
    if (!version2 && (!Field(dash + 3, 2, superOptions, sizeof superOptions) || !ListHolds(superOptions, "cpu")))
      continue;
    const char* path = version2 ? own.Own2 : own.Own1;
    size_t rootLength = std::strcmp(root, "/") == 0 ? 0 : std::strlen(root);
    if (std::strncmp(path, root, rootLength) != 0) continue;
    int q = QuotaUpFrom(mount, path + rootLength, version2);
    if (q < smallest) smallest = q;
  }
  CloseLines(s);
  return smallest;
}
#endif

// The processors the process may run on: its affinity mask, or where that
// cannot be read the processors online.
int AllowedProcessors() {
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

// The processors online come from a file of the system's too: read once,
// since they do not change while a run lasts.
int OnlineProcessors() {
  static long online = 0;
  if (online == 0) online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 && online < (1 << 30) ? static_cast<int>(online) : 0;
}

// "0.52 0.58 0.59 3/467 12345": the fourth field counts the threads running
// or ready to run now (of all there are), the first is their average over
// the last minute, with two decimals.
void ReadLoadAverage(LoadSample& sample) {
#if defined(__linux__)
  char line[128], now[32], minute[32];
  if (!FirstLine("/proc/loadavg", line, sizeof line) || !Field(line, 3, now, sizeof now) ||
      !Field(line, 0, minute, sizeof minute))
    return;
  const long ready = std::atol(now);
  if (ready > 0 && ready < (1 << 30)) sample.Ready = static_cast<int>(ready);
  const char* dot = std::strchr(minute, '.');
  long hundredths = std::atol(minute) * 100;
  for (int i = 1; dot != nullptr && i <= 2 && dot[i] >= '0' && dot[i] <= '9'; ++i)
    hundredths += (dot[i] - '0') * (i == 1 ? 10 : 1);
  if (hundredths >= 0 && hundredths < (1 << 30)) sample.ReadyMinute = static_cast<int>(hundredths);
#else
  (void)sample;
#endif
}

// "1174242 132109 2": the time on a processor, the time waiting for one,
// and the count of turns.
void ReadThreadTimes(LoadSample& sample) {
#if defined(__linux__)
  char line[128];
  unsigned long long ran = 0, waited = 0;
  if (!FirstLine("/proc/thread-self/schedstat", line, sizeof line) || std::sscanf(line, "%llu %llu", &ran, &waited) != 2)
    return;
  sample.TimesKnown = true;
  sample.Ran = ran;
  sample.Waited = waited;
#else
  (void)sample;
#endif
}

}  // namespace

LoadSample PlatformLoadSample(bool withQuota) {
  LoadSample sample = {OnlineProcessors(), AllowedProcessors(), 0, -1, -1, false, 0, 0};
#if defined(__linux__)
  if (withQuota) {
    const int quota = CgroupQuota("/proc/self/cgroup", "/proc/self/mountinfo");
    sample.Quota = quota == NoQuota ? 0 : quota;
  }
#else
  (void)withQuota;
#endif
  ReadLoadAverage(sample);
  ReadThreadTimes(sample);
  return sample;
}

int PlatformQuotaFrom(const char* cgroupFile, const char* mountinfoFile) {
#if defined(__linux__)
  const int quota = CgroupQuota(cgroupFile, mountinfoFile);
  return quota == NoQuota ? 0 : quota;
#else
  (void)cgroupFile;
  (void)mountinfoFile;
  return 0;
#endif
}

#endif  // _WIN32
