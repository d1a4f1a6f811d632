// One reading of the machine's processors and of the calling thread, for
// the block I/O's choice of where the blocks go (runtime/block_choice.h).
// One file per platform makes it (load_posix.cpp, load_win32.cpp). It says
// what the system counts, as it counts it; what the counts mean for a run
// is the choice's business.
#pragma once
#include <cstdint>

struct LoadSample {
  int Online;       // the machine's processors online; 0 where not known
  int Allowed;      // those the process may run on now (its affinity); at least 1
  int Quota;        // the process's CPU quota in processors, rounded up (1.5 is 2); 0 for none, or not asked for
  int Ready;        // the machine's threads running or ready to run, the caller among them; -1 where not known
  int ReadyMinute;  // their average over the last minute, in hundredths; -1 where not known
  bool TimesKnown;  // Ran and Waited hold the calling thread's times
  uint64_t Ran;     // the calling thread's time on a processor since it began, in nanoseconds
  uint64_t Waited;  // its time ready to run but waiting for a processor
};

// Made afresh at each call from the system's own files and calls, none of
// them a call of the run's file services (so none is counted, logged or
// failed by the fault point). withQuota reads the quota too, which takes
// the process's cgroup files and the mounts: several times the cost of all
// the rest. A platform that counts nothing answers one processor allowed
// and nothing known.
LoadSample PlatformLoadSample(bool withQuota);

// The quota PlatformLoadSample reads, as read from the given copies of
// /proc/self/cgroup and /proc/self/mountinfo (a test gives a tree of its
// own); 0 for no quota.
int PlatformQuotaFrom(const char* cgroupFile, const char* mountinfoFile);
