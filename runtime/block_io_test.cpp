// The block I/O's own state between runs in one process.
#include "runtime/block_io.h"

#include <gtest/gtest.h>

#include "runtime/forced_paths.h"
#include "runtime/late_results.h"
#include "runtime/runtime_test_util.h"

namespace {

#ifndef _WIN32
// A block write that failed beside the work waits for a CheckIO to report
// it; after ResetBlockIO nothing waits, so that the next run in the same
// process (the filter's fuzz target) does not stop with the last run's
// failure at its first CheckIO.
TEST(BlockIO, ResetForgetsAFailedBlockWrite) {
  const kvrtest::ChildOutcome outcome = kvrtest::RunInChild([] {
    ForceBlockPath("writes");
    // A handle open for reading only: its block write fails.
    const int handle = open("/dev/null", O_RDONLY);
    if (!OpenBlockSink(handle)) return 1;
    unsigned char block[BlockSize] = {};
    if (SinkBlock(block) != 0) return 77;  // written at once: no writer thread here
    if (SettleBlockSink() == 0) return 2;
    if (LateResults == nullptr || LateResults(StopPoint::Check, CallSite::WriteLineRecord).Code == 0) return 3;
    ResetBlockIO();
    if (LateResults != nullptr || SettleBlockSink() != 0) return 4;
    return 0;
  });
  if (outcome.Exited && outcome.Status == 77) GTEST_SKIP() << "no writer thread on this machine";
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
}
#endif

}  // namespace
