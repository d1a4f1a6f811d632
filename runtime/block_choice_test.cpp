// The program's own choice of where a file's blocks go, case by case: what
// the run knows, and the answer. No thread, no file.
#include "runtime/block_choice.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int64_t MB = 1024 * 1024;

// Builds a reading whose times are unknown, so a look given one keeps the Ran and Waited it was
// handed. The minute's average is in hundredths (301 is 3.01), -1 stands for a load that is not
// counted, and a quota of 0 sets no limit.
LoadSample Machine(int online, int allowed, int quota, int ready, int readyMinute) {
  return LoadSample{online, allowed, quota, ready, readyMinute, false, 0, 0};
}

// The times are running totals, judged by their growth since the last look. From Looked's 1000 and
// 100 to 1700 and 200 the work ran 700 and waited 100, exactly an eighth of 800; with 201 it is
// 101 of 801, just over.
LoadSample WithTimes(LoadSample s, uint64_t ran, uint64_t waited) {
  s.TimesKnown = true;
  s.Ran = ran;
  s.Waited = waited;
  return s;
}

struct Case {
  const char* What;
  int64_t DrawingBytes;
  uint32_t Blocks;
  BlockWay Way;
  // A busy writer is itself one of the ready threads and is taken off the count: 4 ready on 4
  // processors is full, but 3 without the writer leaves room.
  bool WriterBusy;
  bool WorkSlept;
  // Empty gives the choice a null Machine, as on the first of the two calls Look can make.
  std::optional<LoadSample> Sample;  // the reading given, if any
  ChoiceMemory Before;
  // The answer.
  Reading Wants;
  // Compared even where Wants asks for a reading, so the provisional answer is pinned as well.
  BlockWay Then;
  bool StartWriter;
  uint32_t LookAfter;
  ChoiceMemory After;
};

// Before the first look there are no earlier times to measure from, so that look only records
// them.
constexpr ChoiceMemory Fresh = {false, 0, 0, 0};
constexpr ChoiceMemory Looked = {true, 0, 1000, 100};
constexpr BlockWay Work = BlockWay::Stretches;
constexpr BlockWay Writer = BlockWay::Writer;

// 2 ready now, and an average of 1.50 rounded up to 2, both leave room on 8 processors.
const LoadSample Idle = Machine(8, 8, 0, 2, 150);
// Full by the present count alone: 9 ready on 8 processors, though the average is only 3.00.
const LoadSample Full = Machine(8, 8, 0, 9, 300);

// The initialisers are positional, so they must follow Case's field order, and Idle and Full must
// be defined above to be initialised first. Block 2112 is the second look, 64 + 2048; one full
// look then makes the wait 2048 << 1, or 4096.
const Case Cases[] = {
    // The open.
    {"a drawing under 1 MB never meets a writer", MB - 1, 0, Work, false, false, std::nullopt, Fresh,
     Reading::None, Work, false, NeverAgain, Fresh},
    {"nor one of unknown size", -1, 0, Work, false, false, std::nullopt, Fresh, Reading::None, Work, false,
     NeverAgain, Fresh},
    {"from 1 MB the open asks for the quota too", MB, 0, Work, false, false, std::nullopt, Fresh,
     Reading::LoadAndQuota, Work, false, NeverAgain, Fresh},
    {"one processor allowed: no writer for the file", MB, 0, Work, false, false, Machine(8, 1, 0, 1, 0), Fresh,
     Reading::None, Work, false, NeverAgain, Fresh},
    {"a quota of one processor: the same", 40 * MB, 0, Work, false, false, Machine(8, 8, 1, 1, 0), Fresh,
     Reading::None, Work, false, NeverAgain, Fresh},
    {"a processor free: the writer started, the first 64 blocks the work's", MB, 0, Work, false, false, Idle,
     Fresh, Reading::None, Work, true, 64, Fresh},
    {"a quota of two is two processors", MB, 0, Work, false, false, Machine(8, 8, 2, 2, 0), Fresh, Reading::None,
     Work, true, 64, Fresh},
    {"the machine full: no writer yet, but a look at block 64", MB, 0, Work, false, false, Full, Fresh,
     Reading::None, Work, false, 64, Fresh},
    {"the last minute's average counts, rounded up: 3.01 ready is 4", MB, 0, Work, false, false,
     Machine(4, 4, 0, 1, 301), Fresh, Reading::None, Work, false, 64, Fresh},
    {"3.00 ready is 3", MB, 0, Work, false, false, Machine(4, 4, 0, 1, 300), Fresh, Reading::None, Work, true, 64,
     Fresh},
    {"a machine that does not count its load may have the writer", MB, 0, Work, false, false,
     Machine(8, 8, 0, -1, -1), Fresh, Reading::None, Work, true, 64, Fresh},

    // The looks that follow.
    {"a look asks for a reading without the quota", MB, 64, Work, false, false, std::nullopt, Fresh,
     Reading::Load, Work, false, 2048, Fresh},
    {"the first look hands over and only takes the work's times", MB, 64, Work, false, false,
     WithTimes(Idle, 900, 900), Fresh, Reading::None, Writer, false, 2048, {true, 0, 900, 900}},
    {"a work that waited for more than an eighth of its time writes itself", MB, 2112, Writer, true, false,
     WithTimes(Idle, 1700, 201), Looked, Reading::None, Work, false, 4096, {true, 1, 1700, 201}},
    {"an eighth exactly is not more", MB, 2112, Writer, true, false, WithTimes(Idle, 1700, 200), Looked,
     Reading::None, Writer, false, 2048, {true, 0, 1700, 200}},
    {"a work that slept for the writer is not judged by its waits", MB, 2112, Writer, true, true,
     WithTimes(Idle, 1700, 9100), Looked, Reading::None, Writer, false, 2048, {true, 0, 1700, 9100}},
    {"the machine full: the work writes, and looks twice as late", MB, 2112, Writer, false, false, Full, Looked,
     Reading::None, Work, false, 4096, {true, 1, 1000, 100}},
    {"full but for the run's own busy writer: the writer goes on", MB, 2112, Writer, true, false,
     Machine(4, 4, 0, 4, 100), Looked, Reading::None, Writer, false, 2048, Looked},
    {"that writer not writing at the moment counts as taking nothing", MB, 2112, Writer, false, false,
     Machine(4, 4, 0, 4, 100), Looked, Reading::None, Work, false, 4096, {true, 1, 1000, 100}},
    {"one processor left to the process: the work writes", MB, 2112, Writer, false, false, Machine(8, 1, 0, 1, 0),
     Looked, Reading::None, Work, false, 4096, {true, 1, 1000, 100}},
    {"each full look doubles the wait, up to 2048 << 6 blocks", MB, 90000, Work, false, false, Full,
     {true, 6, 1000, 100}, Reading::None, Work, false, 2048u << 6, {true, 6, 1000, 100}},
    {"a free look brings the looks back to every 2048 blocks", MB, 90000, Work, false, false, Idle,
     {true, 3, 1000, 100}, Reading::None, Writer, false, 2048, {true, 3, 1000, 100}},
    {"a machine that counts nothing may have the writer", MB, 64, Work, false, false, Machine(0, 2, 0, -1, -1),
     Looked, Reading::None, Writer, false, 2048, Looked},
};

TEST(BlockChoice, EachCaseGoesWhereItShould) {
  for (const Case& c : Cases) {
    // Names the case in a failure message; the EXPECT checks let the remaining cases run after it.
    SCOPED_TRACE(c.What);
    const BlockFacts facts = {c.DrawingBytes, c.Blocks, c.Way, c.WriterBusy, c.WorkSlept,
                              c.Sample ? &*c.Sample : nullptr};
    // Called once for each case: asking for a reading and answering with it are separate rows, and
    // no memory passes from one row to the next.
    const BlockChoice choice = ChooseBlocks(facts, c.Before);
    EXPECT_EQ(choice.Wants, c.Wants);
    EXPECT_EQ(choice.Way, c.Then);
    EXPECT_EQ(choice.StartWriter, c.StartWriter);
    EXPECT_EQ(choice.LookAfter, c.LookAfter);
    // Memory is compared field by field, so a field added to ChoiceMemory goes unchecked until it
    // gets a line here.
    EXPECT_EQ(choice.Memory.Looked, c.After.Looked);
    EXPECT_EQ(choice.Memory.FullLooks, c.After.FullLooks);
    EXPECT_EQ(choice.Memory.Ran, c.After.Ran);
    EXPECT_EQ(choice.Memory.Waited, c.After.Waited);
  }
}

}  // namespace
