// How a run leaves the exchange file and its backup: the normal end and
// every stop.
#include <gtest/gtest.h>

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

// The cursor escape goes to the controlling terminal and never to standard
// output, on a normal end and on a stop alike.
TEST(HideCursor, WritesToTheTerminalOnly) {
  if (!PseudoTerminalAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
  RunOptions options;
  options.input = CrLf({"pt 1 2"});
  options.withTerminal = true;
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Visible(r.terminalBytes), Visible("\x1b[?25l"));
  EXPECT_EQ(r.stdoutBytes, "");

  options.writeExchangeFile = false;
  r = RunFilter(options);
  ExpectStop(r, 105);
  EXPECT_EQ(Visible(r.terminalBytes), Visible("\x1b[?25l"));
}

}  // namespace
