// The block I/O's own state between runs in one process.
#include "runtime/block_io.h"

#include <gtest/gtest.h>

#include "runtime/runtime_test_util.h"

namespace {

#ifndef _WIN32
// A block write that failed beside the work waits for a CheckIO to report
// it; after ResetBlockIO nothing waits, so that the next run in the same
// process (the filter's fuzz target) does not stop with the last run's
// failure at its first CheckIO.
TEST(BlockIO, ResetForgetsAFailedBlockWrite) {
  const kvrtest::ChildOutcome outcome = kvrtest::RunInChild([] {
    setenv("KVR_BLOCK_IO", "writes", 1);
    BlockIOStartUp();
    if (!BlockWritesBesideWork) return 77;  // no helper threads here
    // A handle open for reading only: its block write fails.
    const int handle = open("/dev/null", O_RDONLY);
    StartWritingBeside(handle);
    unsigned char block[BlockSize] = {};
    HandOverBlock(block, BlockSize);
    if (FinishWritingBeside() == 0) return 1;
    uint16_t code = 0;
    CallSite site{};
    if (!NoteCheckIO(CallSite::WriteLineRecord, &code, &site)) return 2;
    ResetBlockIO();
    if (NoteCheckIO(CallSite::WriteLineRecord, &code, &site)) return 3;
    return 0;
  });
  if (outcome.Exited && outcome.Status == 77) GTEST_SKIP() << "no helper threads on this machine";
  EXPECT_TRUE(outcome.Exited);
  EXPECT_EQ(outcome.Status, 0);
}
#endif

}  // namespace
