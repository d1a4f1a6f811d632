// The threads and waiting of runtime/platform/threads.h over Win32.
#ifdef _WIN32

#include "runtime/platform/threads.h"

// ---------------------------------------------------------------- threads
//
// The Windows layer writes every block on the work's own thread.

bool PlatformStartThread(void (*)()) { return false; }

void PlatformWait(std::atomic<uint32_t>&, uint32_t) {}

void PlatformWake(std::atomic<uint32_t>&) {}

#endif  // _WIN32

