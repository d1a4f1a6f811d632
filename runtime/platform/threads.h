// The threads and waiting the block I/O beside the work needs. One file
// per platform implements them (threads_posix.cpp, threads_win32.cpp).
#pragma once
#include <atomic>
#include <cstdint>

// The block writes of a text file may be made on a thread beside the work
// (runtime/block_io.h). These are all the services that needs: a count, a
// thread, and a wait with its wake. A platform without threads answers 1
// and false, and every block is then written by the work itself.

// The processors the process may use now: the processors it may run on,
// and no more than a CPU quota set for it (a quota of 1.5 processors counts
// as 2). At least 1. Made afresh at each call, from the system's own files,
// and never counted as a call of the run.
int PlatformProcessorCount();
// The CPU quota that PlatformProcessorCount reads, in processors rounded
// up, as read from the given copies of /proc/self/cgroup and
// /proc/self/mountinfo (a test gives a tree of its own); 0 for no quota.
int PlatformQuotaFrom(const char* cgroupFile, const char* mountinfoFile);
// The processors the process may run on now, without the quota: one
// system call, cheap enough for now and then.
int PlatformAllowedProcessors();
// The processors of the machine that no thread runs on or waits for at this
// moment, nor on the average of the last minute, by the kernel's counts of
// the threads ready to run (the caller's own among them); -1 where that is
// not known. Cheap enough for now and
// then, and never counted as a call of the run either.
int PlatformIdleProcessors();
// The time the calling thread has run and the time it has waited, ready,
// for a processor, in nanoseconds since it began; false where not known.
bool PlatformThreadTimes(uint64_t* running, uint64_t* waiting);
// Starts a thread that runs body for the rest of the process, with every
// signal blocked, so that the stop handlers only ever run on the work's own
// thread. The scheduler places it as it places any thread. False when no
// thread can be started.
bool PlatformStartThread(void (*body)());
// Sleeps while word holds value, and returns at once when it does not. The
// test of the value and the start of the sleep are one step, so that a
// waker that changes word and then calls PlatformWake is never missed. It
// may also return early (a signal): the caller tests its condition again.
void PlatformWait(std::atomic<uint32_t>& word, uint32_t value);
// Wakes every thread sleeping in PlatformWait on word.
void PlatformWake(std::atomic<uint32_t>& word);

