// Helpers of the POSIX platform layer's tests (files_posix_test.cpp,
// process_posix_test.cpp, threads_posix_test.cpp): their scratch directory
// and the stops of their children.
#pragma once

#ifndef _WIN32  // the Win32 layer has its own tests, win32_test.cpp
#include <unistd.h>

#include "runtime/platform/signals.h"
#include "runtime/runtime_test_util.h"

namespace kvrtest {

// One fixture class for the PlatformTest cases of every file: GoogleTest
// wants all the tests of a suite on one class.
class PlatformTest : public ScratchTest {};

// The stops of these tests' children: neither a break nor a division fault
// is provoked here, and each would end the child with a status of its own.
inline const PlatformStops TestStops = {[] { _exit(97); }, [] { _exit(98); }};

}  // namespace kvrtest
#endif  // _WIN32
