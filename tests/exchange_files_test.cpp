// How a run leaves the exchange file and its backup: the normal end and
// every stop.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#endif

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const char* const Exchange = "kvr_temp.txt";
const char* const Backup = "kvr_temp.$$$";

const std::string Stale = "stale backup\r\n";

std::string Point(long long x, long long y) { return "pt" + R(x) + " " + R(y); }

// n point records "pt i i+1" and the lines they are written as (51 bytes each
// with the line end).
std::string PointInput(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("pt " + std::to_string(i) + " " + std::to_string(i + 1));
  return CrLf(lines);
}
std::vector<std::string> PointOutput(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back(Point(i, i + 1));
  return lines;
}

void ExpectStop(const RunResult& r, int code) {
  EXPECT_EQ(r.status, code);
  EXPECT_TRUE(IsReportLine(r.stdoutBytes, code)) << "stdout: " << Visible(r.stdoutBytes);
}

TEST(NormalEnd, LeavesOnlyTheNewExchangeFile) {
  RunResult r = RunFilter(CrLf({"pt 1 2"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutBytes, "");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(Visible(r.files[Exchange]),
            Visible(ExpectedOutput({"pt 1.00000000000000E+0000  2.00000000000000E+0000"})));
}

// Output spanning several blocks reaches the file whole at the close.
TEST(NormalEnd, ManyBlocks) { ExpectRewrite(PointInput(40), PointOutput(40)); }

TEST(NormalEnd, StaleBackupIsErasedFirst) {
  RunOptions options;
  options.input = CrLf({"pt 1 2"});
  options.setup = [](const std::string& dir) { WriteFileBytes(dir, Backup, Stale); };
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutBytes, "");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(Visible(r.files[Exchange]), Visible(ExpectedOutput({Point(1, 2)})));
}

// The exchange file cannot be rotated: nothing on disk changes and the
// header write stops the run with 105.
TEST(Stops, NoUsableExchangeFile) {
  struct Case {
    const char* what;
    bool exchange;      // write kvr_temp.txt
    unsigned mode;      // its mode
    bool staleBackup;
    bool exchangeIsDirectory;
  };
  const std::vector<Case> cases = {
      {"missing", false, 0, false, false},
      {"missing, stale backup kept", false, 0, true, false},
      {"read-only", true, 0444, false, false},
      {"read-only, stale backup kept", true, 0444, true, false},
      {"a directory", false, 0, false, true},
  };
  const std::string input = CrLf({"pt 1 2"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.input = input;
    options.writeExchangeFile = c.exchange;
    options.setup = [&c](const std::string& dir) {
      if (c.exchange) ChangeMode(dir, Exchange, c.mode);
      if (c.staleBackup) WriteFileBytes(dir, Backup, Stale);
      if (c.exchangeIsDirectory) {
        ASSERT_TRUE(std::filesystem::create_directory(dir + "/" + Exchange));
      }
    };
    RunResult r = RunFilter(options);
    ExpectStop(r, 105);
    size_t expected = (c.exchange || c.exchangeIsDirectory ? 1 : 0) + (c.staleBackup ? 1 : 0);
    EXPECT_EQ(r.files.size(), expected);
    if (c.exchange) {
      EXPECT_EQ(r.files[Exchange], input);
      EXPECT_EQ(r.modes[Exchange], c.mode);
    }
    if (c.exchangeIsDirectory) {
      EXPECT_EQ(r.files[Exchange], "<dir>");
    }
    if (c.staleBackup) {
      EXPECT_EQ(r.files[Backup], Stale);
    }
  }
}

// A backup that cannot be erased blocks the rename: 5, both files unchanged.
TEST(Stops, ReadOnlyStaleBackup) {
  const std::string input = CrLf({"pt 1 2"});
  RunOptions options;
  options.input = input;
  options.setup = [](const std::string& dir) {
    WriteFileBytes(dir, Backup, Stale);
    ChangeMode(dir, Backup, 0444);
  };
  RunResult r = RunFilter(options);
  ExpectStop(r, 5);
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[Exchange], input);
  EXPECT_EQ(r.files[Backup], Stale);
  EXPECT_EQ(r.modes[Backup], 0444u);
}

// A number too large to store stops the run where it is read. The new file
// holds the whole 128-byte blocks written before, never the part still in
// the buffer; the backup holds the complete input.
TEST(Stops, NumberTooLargeAfterWholeBlocks) {
  struct Case {
    int pointsBefore;   // 4 + 51 * n bytes written before the stop
    size_t kept;        // whole blocks among them
  };
  for (const Case& c : {Case{0, 0}, Case{2, 0}, Case{5, 256}, Case{12, 512}}) {
    SCOPED_TRACE(c.pointsBefore);
    const std::string input = PointInput(c.pointsBefore) + CrLf({"pt 1E39 0", "pt 7 8"});
    RunResult r = RunFilter(input);
    ExpectStop(r, 205);
    ASSERT_EQ(r.files.size(), 2u);
    std::string full = ExpectedOutput(PointOutput(c.pointsBefore));
    ASSERT_GE(full.size(), c.kept);
    EXPECT_EQ(Visible(r.files[Exchange]), Visible(full.substr(0, c.kept)));
    EXPECT_EQ(r.files[Backup], input);
  }
}

// The same stop with the software arithmetic.
TEST(Stops, NumberTooLargeWithSoftwareArithmetic) {
  RunOptions options;
  options.input = PointInput(5) + CrLf({"ci 1 2 1E39"});
  options.env = {"87=N"};
  RunResult r = RunFilter(options);
  ExpectStop(r, 205);
  EXPECT_EQ(r.files[Exchange], ExpectedOutput(PointOutput(5)).substr(0, 256));
  EXPECT_EQ(r.files[Backup], options.input);
}

// The output file reaches its size limit: 101 at the block write that
// fell short; the new file is a prefix of the output, the backup intact.
TEST(Stops, FileSizeLimit) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit to set for one process";
#endif
  for (long long limit : {300LL, 256LL, 100LL}) {
    SCOPED_TRACE(limit);
    RunOptions options;
    options.input = PointInput(20);
    // The fixture is written by the test process, so only the program's
    // own writes meet the limit.
    options.fileSizeLimit = limit;
    RunResult r = RunFilter(options);
    ExpectStop(r, 101);
    ASSERT_EQ(r.files.size(), 2u);
    std::string full = ExpectedOutput(PointOutput(20));
    const std::string& written = r.files[Exchange];
    EXPECT_LE(written.size(), static_cast<size_t>(limit));
    EXPECT_EQ(Visible(written), Visible(full.substr(0, written.size())));
    EXPECT_EQ(r.files[Backup], options.input);
  }
}

// The output fits the limit exactly: a normal end.
TEST(Stops, FileSizeLimitNotReached) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit to set for one process";
#endif
  RunOptions options;
  options.input = PointInput(4);
  std::string full = ExpectedOutput(PointOutput(4));
  options.fileSizeLimit = static_cast<long long>(full.size());
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdoutBytes, "");
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_EQ(r.files[Exchange], full);
}

}  // namespace

namespace {

// The cursor is hidden on the controlling terminal while the run works and
// shown again on the same terminal however the run ends; neither escape
// ever reaches standard output. A terminal type that takes escapes is
// given: without one (below) no escape is written at all.
const std::string HiddenThenShown = "\x1b[?25l\x1b[?25h";
const std::string TerminalType = "TERM=xterm";

TEST(Cursor, ShownAgainAfterTheNormalEndAndAfterAStop) {
  if (!PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const struct {
    const char* Name;
    const char* Input;  // nullptr: no exchange file at all
    int Status;
  } cases[] = {
      {"normal end", "pt 1 2\r\n", 0},
      {"no drawing", nullptr, 105},
      {"a number too large, after the rotation", "pt 1 2\r\npt 1E39 2\r\n", 205},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunOptions options;
    options.withTerminal = true;
    options.env = {TerminalType};
    options.writeExchangeFile = c.Input != nullptr;
    if (c.Input != nullptr) options.input = c.Input;
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.status, c.Status);
    if (c.Status == 0) EXPECT_EQ(r.stdoutBytes, "");
    else EXPECT_TRUE(IsReportLine(r.stdoutBytes, c.Status)) << Visible(r.stdoutBytes);
    EXPECT_EQ(Visible(r.terminalBytes), Visible(HiddenThenShown));
  }
}

// A terminal that takes no escapes, or no terminal type at all: nothing
// reaches the terminal, and the run is the same.
TEST(Cursor, NoEscapeWithoutATerminalType) {
  if (!PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  std::vector<std::vector<std::string>> environments = {{}, {"TERM="}, {"TERM=dumb"}};
#ifndef KVR_FILTER_EMULATOR
  // The first of two entries decides. An emulator that rebuilds the
  // environment (qemu-user) keeps only the last one, so it cannot pass two.
  environments.push_back({"TERM=dumb", "TERM=xterm"});
#endif
  for (const std::vector<std::string>& env : environments) {
    SCOPED_TRACE(env.empty() ? "TERM unset" : env.size() == 1 ? env[0] : env[0] + " before " + env[1]);
    RunOptions options;
    options.withTerminal = true;
    options.env = env;
    options.input = "pt 1 2\r\n";
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Visible(r.terminalBytes), "");
    EXPECT_EQ(r.files[Exchange], ExpectedOutput({Point(1, 2)}));
  }
}

#ifndef _WIN32
// A drawing of lines times "pt 1 2", and all that a complete run writes of
// it.
struct LongDrawing {
  std::string Input;
  std::string Output;
};

LongDrawing LongDrawingOf(int lines) {
  LongDrawing d;
  const std::string line = Point(1, 2) + "\r\n";
  d.Input.reserve(static_cast<size_t>(lines) * 8);
  d.Output.reserve(4 + static_cast<size_t>(lines) * line.size());
  d.Output = "hd\r\n";
  for (int i = 0; i < lines; ++i) {
    d.Input += "pt 1 2\r\n";
    d.Output += line;
  }
  return d;
}

// Starts the program in a fresh directory on the drawing and waits until it
// is writing: the backup in place and the new file begun. False when the
// run ended first (it is finished then, its directory removed, and the
// caller tries a longer drawing).
bool StartWriting(const RunOptions& options, const LongDrawing& drawing, StartedFilter& run) {
  const std::string dir = MakeScratchDirectory();
  if (dir.empty()) return false;
  WriteFileBytes(dir, Exchange, drawing.Input);
  run = StartFilterIn(dir, options);
  const std::string exchange = dir + "/" + Exchange, backup = dir + "/" + Backup;
  while (run.Pid > 0) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(run.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.Pid)
      break;
    // The backup first: once it is there, the drawing has left its name, and
    // a file of that name is the new one. Looked at the other way round, the
    // drawing's own size could be read just before its rename.
    std::error_code missing;
    if (std::filesystem::exists(backup, missing)) {
      const std::uintmax_t written = std::filesystem::file_size(exchange, missing);
      if (written > 0 && written != static_cast<std::uintmax_t>(-1)) return true;
    }
    // Not shorter: with every processor busy, a test that wakes
    // thousands of times a second has kept the program, which is in a
    // session of its own for its terminal, from running at all (seen on
    // Linux 6.18 with two busy loops on two processors, three rounds in
    // sixteen).
    timespec pause{0, 2000000};
    nanosleep(&pause, nullptr);
  }
  FinishFilter(run);
  RemoveDirectory(dir);
  return false;
}

// The ways out that no code of the run's own chooses: the user break, and
// the signals that end a process by their default. Each shows the cursor
// again. The break ends the run with 255; the others end it by the signal
// itself, as they would without the cursor to show (a shell sees 128 + n),
// and leave the files as such a death leaves them: the backup whole, the
// new file cut at a block.
TEST(Cursor, ShownAgainWhenASignalEndsTheRun) {
  if (!PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const struct {
    const char* Name;
    int Signal;
    int Status;  // -1: ended by the signal
  } cases[] = {
      {"user break", SIGINT, 255},
      {"termination", SIGTERM, -1},
      {"hangup", SIGHUP, -1},
      {"quit", SIGQUIT, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    bool stopped = false;
    for (int attempt = 0, lines = 1000000; attempt < 4 && !stopped; ++attempt, lines *= 2) {
      const LongDrawing drawing = LongDrawingOf(lines);
      RunOptions options;
      options.withTerminal = true;
      options.env = {TerminalType};
#ifdef KVR_FILTER_EMULATOR
      // qemu-user tells of the target's death by a signal on standard error
      // before it dies of the same signal itself.
      options.keepStandardError = true;
#endif
      StartedFilter run;
      if (!StartWriting(options, drawing, run)) continue;
      kill(run.Pid, c.Signal);
      RunResult r = FinishFilter(run);
#ifdef KVR_FILTER_EMULATOR
      EXPECT_TRUE(r.stderrBytes.empty() || r.stderrBytes.rfind("qemu: uncaught target signal", 0) == 0)
          << Visible(r.stderrBytes);
#endif
      RemoveDirectory(run.Dir);
      EXPECT_EQ(Visible(r.terminalBytes), Visible(HiddenThenShown));
      if (r.files.count(Backup) == 0) {
        // The run had passed its end, the erase of the backup, before the
        // signal came (a machine so busy that the test did not run for
        // the rest of the run's time): the new file is then complete,
        // whatever the status.
        EXPECT_TRUE(r.files[Exchange] == drawing.Output) << "no backup, and the output is not complete";
        continue;
      }
      stopped = true;
      EXPECT_EQ(r.status, c.Status);
      EXPECT_EQ(r.signal, c.Status == -1 ? c.Signal : 0);
      EXPECT_EQ(r.stdoutBytes, "");
      std::string left;
      for (const auto& [name, bytes] : r.files) left += " " + name + " (" + std::to_string(bytes.size()) + " bytes)";
      ASSERT_EQ(r.files.size(), 2u) << "left:" << left;
      EXPECT_TRUE(r.files[Backup] == drawing.Input) << "the backup is not the whole drawing";
      const std::string& written = r.files[Exchange];
      EXPECT_EQ(written.size() % 128, 0u) << written.size();
      EXPECT_TRUE(drawing.Output.compare(0, written.size(), written) == 0) << "the new file is not the output's start";
    }
    if (!stopped) ADD_FAILURE() << "every run ended before its signal arrived";
  }
}

// A stop (Ctrl-Z) shows the cursor for as long as the run is stopped, and
// the continue hides it again; the run then goes on to its normal end and
// its output is the same. The run is a job of its terminal, as under a
// job-control shell: only there does a stop stop it.
TEST(Cursor, ShownWhileStoppedAndHiddenAgainOnContinue) {
  if (!PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  const std::string hidden = "\x1b[?25l", shown = "\x1b[?25h";
  for (int attempt = 0, lines = 1000000; attempt < 4; ++attempt, lines *= 2) {
    const LongDrawing drawing = LongDrawingOf(lines);
    RunOptions options;
    options.withTerminal = true;
    options.asJob = true;
    options.env = {TerminalType};
    StartedFilter run;
    if (!StartWriting(options, drawing, run)) continue;
    kill(run.JobPid, SIGTSTP);
    const char stop = NextJobEvent(run);
    if (stop == 0) {  // the run ended before the stop came
      FinishFilter(run);
      RemoveDirectory(run.Dir);
      continue;
    }
    EXPECT_EQ(stop, 'T');
    const std::string whileStopped = ReadTerminal(run, 2 * hidden.size());
    EXPECT_EQ(Visible(whileStopped), Visible(hidden + shown));
    kill(run.JobPid, SIGCONT);
    EXPECT_EQ(NextJobEvent(run), 'C');
    const std::string afterContinue = ReadTerminal(run, hidden.size());
    EXPECT_EQ(Visible(afterContinue), Visible(hidden));
    RunResult r = FinishFilter(run);
    RemoveDirectory(run.Dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdoutBytes, "");
    EXPECT_EQ(Visible(r.terminalBytes), Visible(shown));
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_TRUE(r.files[Exchange] == drawing.Output) << "the output is not the complete output";
    return;
  }
  FAIL() << "every run ended before its stop arrived";
}
#endif

}  // namespace
