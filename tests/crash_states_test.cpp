// The power-cut model on small call logs written out by hand: the calls of
// a run as the filter makes them, and the same with one thing out of place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/crash_states.h"

namespace {

// Numbers the calls and adds the exit line.
CallLog Log(const std::vector<std::string>& calls, int status = 0) {
  std::string text;
  for (size_t i = 0; i < calls.size(); ++i) text += std::to_string(i + 1) + " " + calls[i] + "\n";
  text += "exit " + std::to_string(status) + " open 3\n";
  CallLog log = ParseLog(text);
  EXPECT_EQ(log.Problem, "");
  return log;
}

const std::vector<std::string> Probes = {
    "open kvr_temp.txt rdwr = 4", "fstat 4 = 0", "close 4 = 0", "open kvr_temp.$$$ rdwr = -1 ENOENT",
    "open . rdonly = 3",          "flock 3 = 0"};
const std::vector<std::string> Rotation = {"rename kvr_temp.txt kvr_temp.$$$ = 0", "open kvr_temp.$$$ rdonly = 4",
                                           "open kvr_temp.txt wronly+creat+excl = 5", "fsync 3 = 0"};
// 300 bytes of output in three writes.
const std::vector<std::string> Copy = {"read 4 128 = 100", "write 5 128 = 128", "read 4 128 = 0", "write 5 128 = 128",
                                       "write 5 44 = 44", "close 4 = 0"};
const std::vector<std::string> Closing = {"fsync 5 = 0", "close 5 = 0", "fsync 3 = 0", "lstat kvr_temp.$$$ = 0",
                                          "unlink kvr_temp.$$$ = 0"};
constexpr size_t OutputLength = 300;

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Row {
  const char* Name;
  std::vector<std::string> Calls;
  int Status;
  CrashModel Model;
  bool StaleBackup;  // a backup left by an earlier run is there at the start
  bool Loses;
  const char* Loss;  // the start of the first losing state's description
};

TEST(CrashStates, EveryCutOfARunAgainstTheModel) {
  const CrashModel asMade{};
  const CrashModel noDirectorySync{.OrderAcrossNames = false, .IgnoreDirectorySyncs = true};
  const CrashModel orderedNoDirectorySync{.OrderAcrossNames = true, .IgnoreDirectorySyncs = true};
  const std::vector<std::string> run = Join({Probes, Rotation, Copy, Closing});
  const std::vector<std::string> erasedEarly =
      Join({Probes, Rotation, Copy, {"fsync 3 = 0", "unlink kvr_temp.$$$ = 0", "fsync 5 = 0", "close 5 = 0"}});
  std::vector<std::string> crowded = erasedEarly;
  for (int i = 0; i < 21; ++i) crowded.push_back("unlink other" + std::to_string(i) + " = 0");
  const Row rows[] = {
      {.Name = "the run as the filter makes it", .Calls = run, .Status = 0, .Model = asMade, .StaleBackup = false,
       .Loses = false, .Loss = ""},
      // The erase can reach the disk before the create: neither name left.
      {.Name = "without the directory's fsyncs", .Calls = run, .Status = 0, .Model = noDirectorySync,
       .StaleBackup = false, .Loses = true,
       .Loss = "a cut after call 21 unlink kvr_temp.$$$: kvr_temp.txt absent, kvr_temp.$$$ absent"},
      // Where the directory keeps its order, the new file's fsync before the
      // erase is enough.
      {.Name = "without them on a file system that keeps order", .Calls = run, .Status = 0,
       .Model = orderedNoDirectorySync, .StaleBackup = false, .Loses = false, .Loss = ""},
      {.Name = "the backup erased before the new file's fsync", .Calls = erasedEarly, .Status = 0, .Model = asMade,
       .StaleBackup = false, .Loses = true,
       .Loss = "a cut after call 18 unlink kvr_temp.$$$: kvr_temp.txt the output, 0 of 300"},
      // More directory operations pending than can be played: a loss, but
      // the first one found stays the one described.
      {.Name = "a loss, then too many directory operations", .Calls = crowded, .Status = 0, .Model = asMade,
       .StaleBackup = false, .Loses = true,
       .Loss = "a cut after call 18 unlink kvr_temp.$$$: kvr_temp.txt the output, 0 of 300"},
      {.Name = "a stale backup erased first",
       .Calls = Join({{"open kvr_temp.txt rdwr = 4", "close 4 = 0", "open kvr_temp.$$$ rdwr = 4", "close 4 = 0",
                       "lstat kvr_temp.$$$ = 0", "unlink kvr_temp.$$$ = 0", "open . rdonly = 3", "flock 3 = 0"},
                      Rotation, Copy, Closing}),
       .Status = 0, .Model = asMade, .StaleBackup = true, .Loses = false, .Loss = ""},
      {.Name = "the rename made by link",
       .Calls = Join({Probes,
                      {"link kvr_temp.txt kvr_temp.$$$ = 0", "unlink kvr_temp.txt = 0", "open kvr_temp.$$$ rdonly = 4",
                       "open kvr_temp.txt wronly+creat+excl = 5", "fsync 3 = 0"},
                      Copy, Closing}),
       .Status = 0, .Model = asMade, .StaleBackup = false, .Loses = false, .Loss = ""},
      // A stop never erases the backup: nothing to lose, whatever the model.
      {.Name = "a run stopped in the middle",
       .Calls = Join({Probes, Rotation, {"read 4 128 = 100", "write 5 128 = 128"}}), .Status = 205,
       .Model = noDirectorySync, .StaleBackup = false, .Loses = false, .Loss = ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    CallLog log = Log(row.Calls, row.Status);
    std::vector<std::string> atStart{"kvr_temp.txt"};
    if (row.StaleBackup) atStart.push_back("kvr_temp.$$$");
    CrashCheck check = CheckCrashStates(log, atStart, OutputLength, row.Model);
    EXPECT_EQ(check.Cuts, static_cast<long>(log.Calls.size()) + 1);
    EXPECT_GT(check.States, check.Cuts);
    EXPECT_EQ(check.Losing > 0, row.Loses) << check.FirstLoss;
    EXPECT_EQ(check.FirstLoss.substr(0, std::string(row.Loss).size()), row.Loss);
  }
}

}  // namespace
