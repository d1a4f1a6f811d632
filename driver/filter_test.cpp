// Two passes in one process: what the first leaves behind must not reach
// the second once ResetProgramState has run. This is what lets the fuzz
// target run the whole filter many times in its process, and it shows a
// process-wide variable whose reset was forgotten.
#include "driver/filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/filter_test_util.h"
#include "runtime/runtime_test_util.h"

namespace {

using kvrtest::ReadFileBytes;
using kvrtest::Visible;
using kvrtest::WriteFileBytes;

// Leaves as much behind as a pass can: a switch, the hardware arithmetic,
// group scales, a current group other than 0, every kind of stored value
// (and DirtyTheState adds a pending error code).
const char* const FirstDrawing =
    "hs 1 1 1 100 1 1 1 1 1 1 1 1 1 1 1 1\r\n"
    "lg3\r\nly5\r\nlt2\r\nlc3\r\npn4\r\ncn5\r\nhk 7\r\n"
    "hcw 1 2 3 4 5 6 7 8 9 10\r\nhch 1 2\r\nhcd 1 2 3\r\n"
    "ch 1 2 3 4 \"text\r\nci 0 0 3 1 2 3 4\r\npt 1 2\r\n1 2 3 4\r\n";

// Reads what the defaults decide: a circle before any "hs" (scale 0, so it
// stays a circle), then circles in group 0 against the default threshold.
// Left-over scales, a left-over group or a left-over S switch turn them
// into points.
const char* const SecondDrawing =
    "ci 0 0 0.25\r\n"
    "hs 1 1 1 100\r\n"
    "ci 0 0 3\r\n";

void FilterHere(const char* drawing) {
  WriteFileBytes("kvr_temp.txt", drawing);
  FilterExchangeFile();
}

// The second drawing's output written to standard output, for the parent.
int PrintSecondPass() {
  FilterHere(SecondDrawing);
  const std::string output = ReadFileBytes("kvr_temp.txt");
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  return 0;
}

void DirtyTheState() {
  CommandTail tail{};
  SetString(tail, "/S5");
  ParseSwitchTail(tail);
  UseHardwareArithmetic = HardwareArithmeticAvailable();
  FilterHere(FirstDrawing);
  // A failed operation's code left pending, as a stop leaves it.
  AssignFile(InputFile, "no such file");
  OpenForReading(InputFile);
}

class TwoPasses : public kvrtest::ScratchTest {};

TEST_F(TwoPasses, ResetProgramStateLeavesNothingOfTheFirst) {
  const kvrtest::ChildOutcome fresh = kvrtest::RunInChild([] { return PrintSecondPass(); });
  const kvrtest::ChildOutcome reset = kvrtest::RunInChild([] {
    DirtyTheState();
    ResetProgramState();
    return PrintSecondPass();
  });
  const kvrtest::ChildOutcome leaked = kvrtest::RunInChild([] {
    DirtyTheState();
    return PrintSecondPass();
  });
  for (const kvrtest::ChildOutcome* o : {&fresh, &reset}) {
    ASSERT_TRUE(o->Exited && o->Status == 0) << o->Status << " " << Visible(o->Output);
  }
  // Fresh, both circles stay circles.
  std::string expected = "hd\r\nci 0.00000000000000E+0000  0.00000000000000E+0000  2.50000000000000E-0001\r\nhs";
  for (const char* scale : {" 1.00000000000000E+0000", " 1.00000000000000E+0000", " 1.00000000000000E+0000",
                            " 1.00000000000000E+0002"})
    expected += std::string(" ") + scale;
  for (int i = 4; i < 16; ++i) expected += "  0.00000000000000E+0000";
  expected += "\r\nci 0.00000000000000E+0000  0.00000000000000E+0000  3.00000000000000E+0000\r\n";
  EXPECT_EQ(Visible(fresh.Output), Visible(expected));
  EXPECT_EQ(Visible(reset.Output), Visible(fresh.Output));
  // Without the reset the first pass does show in the second: the drawings
  // are chosen so that they would catch a forgotten one.
  EXPECT_TRUE(leaked.Status != 0 || leaked.Output != fresh.Output);
}

}  // namespace
