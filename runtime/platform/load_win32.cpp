// The reading of runtime/platform/load.h on Windows, which counts nothing:
// the Windows layer writes every block on the work's own thread.
#ifdef _WIN32

#include "runtime/platform/load.h"

LoadSample PlatformLoadSample(bool) { return LoadSample{0, 1, 0, -1, -1, false, 0, 0}; }

int PlatformQuotaFrom(const char*, const char*) { return 0; }

#endif  // _WIN32
