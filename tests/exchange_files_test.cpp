// How a run leaves the exchange file and its backup: the normal end and
// every stop.
#include <gtest/gtest.h>

#include "tests/harness.h"

namespace {

const char* const Exchange = "kvr_temp.txt";

TEST(NormalEnd, LeavesOnlyTheNewExchangeFile) {
  RunResult r = RunFilter(CrLf({"pt 1 2"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutBytes, "");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(Visible(r.files[Exchange]),
            Visible(ExpectedOutput({"pt 1.00000000000000E+0000  2.00000000000000E+0000"})));
}

}  // namespace
