// Two runs in one directory at once. The first run is frozen (SIGSTOP) as
// soon as its backup appears, that is after it has taken the directory's
// lock and moved the drawing aside; the second run then starts in the same
// directory. It must stop with 5 at once, before it changes anything, and
// the first, once let go on, must end exactly as a run alone does. A run
// killed outright must leave no lock behind. On Windows, where the sharing
// rules stand in for the lock, the test holds the files as a first run
// does.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "tests/harness.h"

namespace {

const std::string Exchange = "kvr_temp.txt";
const std::string Backup = "kvr_temp.$$$";

// A drawing of the given number of records: mostly line records, a circle
// that becomes a point and one that does not, a group scale.
std::string LargeDrawing(int records) {
  std::string drawing = "hs 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1\r\nlg0\r\n";
  char line[96];
  for (int i = 0; i < records; ++i) {
    if (i % 50 == 7)
      std::snprintf(line, sizeof line, "ci %d.25 %d 0.%d\r\n", i, i % 977, i % 9);
    else
      std::snprintf(line, sizeof line, "%d.5 -%d %d.125 %d\r\n", i, i % 313, i % 1021, i * 7);
    drawing += line;
  }
  return drawing;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Waits until the run has moved the drawing aside and created its new file
// (both names exist again) and stops the run there. False when the run
// ended first (the drawing was too small for this machine); the run has
// then been waited for.
bool FreezeOnceRotated(const StartedFilter& run) {
  const std::string backup = run.Dir + "/" + Backup;
  const std::string exchange = run.Dir + "/" + Exchange;
  for (;;) {
    if (Exists(backup) && Exists(exchange)) {
      kill(run.Pid, SIGSTOP);
      int wstatus = 0;
      if (waitpid(run.Pid, &wstatus, WUNTRACED) != run.Pid) return false;
      return WIFSTOPPED(wstatus);
    }
    int wstatus = 0;
    if (waitpid(run.Pid, &wstatus, WNOHANG) == run.Pid) return false;
    timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
}

// Every entry of dir with its bytes, inode and modification time: what
// "nothing changed" is checked against.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> entries;
  for (const std::string& name : {Exchange, Backup}) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    entries[name] = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
  return entries;
}

// A frozen first run and its directory, removed at the end of the test; a
// run the test has not finished is killed and waited for, so that no
// stopped process outlives a test that left early.
struct FrozenRun {
  StartedFilter Run;
  bool Finished = false;
  ~FrozenRun() {
    if (Run.Pid > 0 && !Finished) {
      kill(Run.Pid, SIGKILL);
      int wstatus = 0;
      waitpid(Run.Pid, &wstatus, 0);
    }
    if (!Run.Dir.empty()) RemoveDirectory(Run.Dir);
  }
};

// Starts a run on drawing in a fresh directory and freezes it once rotated,
// doubling the drawing until the machine is slow enough to catch it.
StartedFilter FrozenFirstRun(std::string& drawing) {
  for (int records = 200000, attempt = 0; attempt < 4; ++attempt, records *= 2) {
    drawing = LargeDrawing(records);
    std::string dir = MakeScratchDirectory();
    if (dir.empty()) return StartedFilter{};
    WriteFileBytes(dir, Exchange, drawing);
    StartedFilter run = StartFilterIn(dir, RunOptions{});
    if (run.Pid > 0 && FreezeOnceRotated(run)) return run;
    FinishFilter(run);
    RemoveDirectory(dir);
  }
  ADD_FAILURE() << "every first run ended before it could be stopped";
  return StartedFilter{};
}

TEST(SecondRun, StopsWithFiveAndChangesNothingWhileTheFirstGoesOn) {
  std::string drawing;
  FrozenRun frozen{FrozenFirstRun(drawing)};
  const StartedFilter& first = frozen.Run;
  ASSERT_GT(first.Pid, 0);
  const std::map<std::string, std::string> before = Snapshot(first.Dir);
  ASSERT_EQ(before.size(), 2u) << "the first run has moved the drawing aside and begun its new file";

  RunResult second = FinishFilter(StartFilterIn(first.Dir, RunOptions{}));
  EXPECT_EQ(second.status, 5) << Visible(second.stdoutBytes);
  EXPECT_TRUE(IsReportLine(second.stdoutBytes, 5)) << Visible(second.stdoutBytes);
  // The stop is the lock's, in the rotation's source file.
  EXPECT_EQ(second.stdoutBytes.substr(0, 26), "Runtime error 005 at 0004:") << Visible(second.stdoutBytes);
  EXPECT_EQ(Snapshot(first.Dir), before) << "the second run changed a file";

  kill(first.Pid, SIGCONT);
  RunResult firstResult = FinishFilter(first);
  frozen.Finished = true;
  RunResult alone = RunFilter(drawing);
  ASSERT_EQ(alone.status, 0);
  EXPECT_EQ(firstResult.status, 0) << Visible(firstResult.stdoutBytes);
  EXPECT_EQ(firstResult.stdoutBytes, "");
  ASSERT_EQ(firstResult.files.size(), 1u);
  EXPECT_TRUE(firstResult.files[Exchange] == alone.files[Exchange]) << "the first run's output differs from a run alone";
}

TEST(SecondRun, AKilledRunLeavesNoLockBehind) {
  std::string drawing;
  FrozenRun frozen{FrozenFirstRun(drawing)};
  const StartedFilter& first = frozen.Run;
  ASSERT_GT(first.Pid, 0);
  kill(first.Pid, SIGKILL);
  RunResult killed = FinishFilter(first);
  frozen.Finished = true;
  EXPECT_EQ(killed.signal, SIGKILL);
  // The drawing back under its name, as after any stop.
  ASSERT_EQ(std::rename((first.Dir + "/" + Backup).c_str(), (first.Dir + "/" + Exchange).c_str()), 0);

  RunResult next = FinishFilter(StartFilterIn(first.Dir, RunOptions{}));
  RunResult alone = RunFilter(drawing);
  EXPECT_EQ(next.status, 0) << Visible(next.stdoutBytes);
  ASSERT_EQ(next.files.size(), 1u);
  EXPECT_TRUE(next.files[Exchange] == alone.files[Exchange]);
}

// A directory that may be searched and written but not read cannot be
// opened for its lock: the run goes on without one, as it always has.
TEST(SecondRun, ADirectoryThatCannotBeReadIsStillFiltered) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  RunOptions options;
  options.input = CrLf({"pt 1 2"});
  options.setup = [](const std::string& dir) { ChangeMode(dir, ".", 0300); };
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0) << Visible(r.stdoutBytes);
  EXPECT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[Exchange], ExpectedOutput({"pt" + R(1) + " " + R(2)}));
}

}  // namespace

#else  // _WIN32

#include <windows.h>

#include <string>

#include "tests/harness.h"

namespace {

// The files as a first run holds them once it has rotated: the backup open
// for reading and the new exchange file for writing, with the sharing the
// program asks for (read and write, no delete). The second run, the real
// program, cannot erase the backup and must stop with 5, changing nothing.
TEST(SecondRun, StopsWithFiveWhileAFirstRunHoldsItsFiles) {
  const std::string drawing = CrLf({"pt 1 2", "ci 3 4 5"});
  const std::string begun = "hd\r\n";
  std::string dir;
  HANDLE held[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  RunOptions options;
  options.writeExchangeFile = false;
  options.setup = [&](const std::string& d) {
    dir = d;
    WriteFileBytes(d, "kvr_temp.$$$", drawing);
    WriteFileBytes(d, "kvr_temp.txt", begun);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    held[0] = CreateFileA((d + "\\kvr_temp.$$$").c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    held[1] = CreateFileA((d + "\\kvr_temp.txt").c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  RunResult second = RunFilter(options);
  for (HANDLE h : held)
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  // The harness could not remove what was held open.
  for (const char* name : {"\\kvr_temp.$$$", "\\kvr_temp.txt"}) DeleteFileA((dir + name).c_str());
  RemoveDirectoryA(dir.c_str());
  RemoveDirectoryA(dir.substr(0, dir.rfind('\\')).c_str());

  ASSERT_NE(held[0], INVALID_HANDLE_VALUE);
  ASSERT_NE(held[1], INVALID_HANDLE_VALUE);
  EXPECT_EQ(second.status, 5) << Visible(second.stdoutBytes);
  EXPECT_TRUE(IsReportLine(second.stdoutBytes, 5)) << Visible(second.stdoutBytes);
  EXPECT_EQ(second.files.size(), 2u);
  EXPECT_EQ(Visible(second.files["kvr_temp.$$$"]), Visible(drawing));
  EXPECT_EQ(Visible(second.files["kvr_temp.txt"]), Visible(begun));
}

}  // namespace

#endif  // _WIN32
