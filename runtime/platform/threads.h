// The threads and waiting the block I/O beside the work needs
// (runtime/block_io.h): a thread, and a wait with its wake. One file per
// platform implements them (threads_posix.cpp, threads_win32.cpp). A
// platform without threads answers false, and every block is then written
// by the work itself; the reading of the machine that the choice of a
// writer takes is runtime/platform/load.h's.
#pragma once
#include <atomic>
#include <cstdint>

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
