// Nothing is lost, whatever ends the run: a user break in the middle of a
// long run, a file-size limit at any point of the output, a number that
// cannot be stored at any depth of the file, and the file-system states
// that stop the rotation. After each, the host's data is checked by one
// rule (ExpectHostDataSafe). Then the filter's own output, filtered again,
// must come out unchanged.
//
// The simpler stops (a missing or read-only exchange file, a read-only
// stale backup, a directory named like the exchange file, the first
// numeric-fault depths and file-size limits) are in exchange_files_test.cpp.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <direct.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "numbers/extended_value.h"
#include "tests/harness.h"

namespace {

const char* const Exchange = "kvr_temp.txt";
const char* const Backup = "kvr_temp.$$$";
constexpr size_t Block = 128;

// ---------------------------------------------------------------- the rule

// The host's data survives every end of a run:
//  - a normal end (status 0): kvr_temp.txt holds the complete output and
//    no backup is left;
//  - a stop after the rotation: the backup holds the original input byte
//    for byte, and kvr_temp.txt, where there is one, a prefix of the
//    complete output (when that is known);
//  - a stop before the rotation: kvr_temp.txt is still the original input.
// Never neither. A stale backup that the rotation did not reach is kept.
void ExpectHostDataSafe(const std::string& input, const RunResult& r,
                        const std::optional<std::string>& completeOutput) {
  std::map<std::string, std::string> files = r.files;
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(name == Exchange || name == Backup) << "the run left \"" << name << "\"";
  }
  const bool hasExchange = files.count(Exchange) != 0;
  const bool hasBackup = files.count(Backup) != 0;
  if (r.status == 0) {
    EXPECT_FALSE(hasBackup) << "a normal end left the backup";
    ASSERT_TRUE(hasExchange) << "a normal end without kvr_temp.txt";
    if (completeOutput) {
      EXPECT_EQ(Visible(files[Exchange]), Visible(*completeOutput));
    }
    return;
  }
  const bool inBackup = hasBackup && files[Backup] == input;
  const bool inPlace = hasExchange && files[Exchange] == input;
  EXPECT_TRUE(inBackup || inPlace) << "status " << r.status
                                   << ": the input is neither in the backup nor in place";
  if (inBackup && hasExchange && completeOutput) {
    const std::string& written = files[Exchange];
    EXPECT_LE(written.size(), completeOutput->size());
    EXPECT_EQ(Visible(written), Visible(completeOutput->substr(0, written.size())))
        << "the new file is not a prefix of the complete output";
  }
}

void ExpectReport(const RunResult& r, int code) {
  EXPECT_EQ(r.status, code);
  EXPECT_TRUE(IsReportLine(r.stdoutBytes, code)) << "stdout: " << Visible(r.stdoutBytes);
}

// ---------------------------------------------------------------- drawings

// The written form of "pt x y" (51 bytes with the line end).
std::string Point(long long x, long long y) { return "pt" + R(x) + " " + R(y); }

std::string PointLines(int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back("pt " + std::to_string(i) + " " + std::to_string(i + 1));
  return CrLf(lines);
}
std::vector<std::string> PointOutput(int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) lines.push_back(Point(i, i + 1));
  return lines;
}

// A drawing with records of every written length: circles, arcs, texts,
// scales, group changes and line records.
std::string MixedDrawing(int repeats) {
  std::vector<std::string> lines = {"hs 1 2 0.5", "hcw 1 2 3 4 5 6 7 8 9 10"};
  for (int i = 0; i < repeats; ++i) {
    const std::string n = std::to_string(i);
    lines.push_back("ci " + n + " 1 " + std::to_string(i % 3) + ".25");
    lines.push_back("ci " + n + " 2 3 0 90 1 1");
    lines.push_back("lg" + std::to_string(i % 3));
    lines.push_back("cs " + n + " 1 2 0 \"label " + n + "\"");
    lines.push_back(n + " 0 " + n + " 10");
    lines.push_back("# a comment");
  }
  return CrLf(lines);
}

// The complete output of input, from a normal run of the program itself.
std::string CompleteOutput(const std::string& input, const std::vector<std::string>& env = {}) {
  RunOptions options;
  options.input = input;
  options.env = env;
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0) << "the reference run did not end normally: " << Visible(r.stdoutBytes);
  return r.files[Exchange];
}

// ---------------------------------------------------------------- user break

#ifdef _WIN32
// A break reaches a Windows program through its console, which a test run
// does not have; runtime/platform/win32_test.cpp sends one where it can.
TEST(UserBreak, InTheMiddleOfALongRun) { GTEST_SKIP() << "no console to send Ctrl-C through"; }
#else
off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

void Pause(long nanoseconds) {
  timespec t{0, nanoseconds};
  nanosleep(&t, nullptr);
}

// Runs the filter on input and sends it SIGINT as soon as the backup exists
// and the new exchange file has begun to grow: by then the rotation is done
// and the stop handlers are in place. run.status is 0 when the run ended before the
// signal could reach it.
RunResult RunAndInterrupt(const std::string& input) {
  const std::string dir = MakeScratchDirectory();
  if (dir.empty()) return RunResult{};
  WriteFileBytes(dir, Exchange, input);
  const StartedFilter run = StartFilterIn(dir, RunOptions{});

  // Poll, never a fixed sleep: the signal goes once output has reached the
  // file, or not at all when the run is over first. The run is only looked
  // at here (WNOWAIT); FinishFilter collects it.
  const std::string exchangePath = dir + "/" + Exchange;
  const std::string backupPath = dir + "/" + Backup;
  while (run.Pid > 0) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(run.Pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == run.Pid)
      break;
    if (SizeOf(backupPath) >= 0 && SizeOf(exchangePath) > 0) {
      kill(run.Pid, SIGINT);
      break;
    }
    Pause(200000);
  }
  RunResult r = FinishFilter(run);
  RemoveDirectory(dir);
  return r;
}

// SIGINT while the main loop runs: status 255, no report, the whole input
// in the backup and only whole blocks of the output in the new file.
TEST(UserBreak, InTheMiddleOfALongRun) {
  // Each "pt" line of 8 bytes becomes 51: the output grows fast, and the
  // signal comes long before the end. Should a run be over before its
  // signal arrives anyway, the next one is twice as long.
  int lines = 2000000;
  for (int attempt = 0; attempt < 4; ++attempt, lines *= 2) {
    std::string input;
    input.reserve(static_cast<size_t>(lines) * 8);
    for (int i = 0; i < lines; ++i) input += "pt 1 2\r\n";
    RunResult r = RunAndInterrupt(input);
    if (r.status == 0) continue;
    EXPECT_EQ(r.signal, 0) << "the program died of signal " << r.signal;
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(Visible(r.stdoutBytes), "");
    ASSERT_EQ(r.files.count(Backup), 1u);
    EXPECT_TRUE(r.files[Backup] == input) << "the backup is not the input";
    const std::string& written = r.files[Exchange];
    EXPECT_EQ(written.size() % Block, 0u);
    const std::string line = Point(1, 2) + "\r\n";
    std::string expected = "hd\r\n";
    while (expected.size() < written.size()) expected += line;
    EXPECT_TRUE(written == expected.substr(0, written.size())) << "the new file is not a prefix of the output";
    ExpectHostDataSafe(input, r, std::nullopt);
    return;
  }
  FAIL() << "every run ended before its SIGINT arrived";
}
#endif  // _WIN32

// The erase of the backup is the run's commit point. A break that comes
// the moment a call of the end of the run has returned (the fault build's
// KVR_FAULT_BREAK_AFTER) ends the run with 255 and the drawing in the
// backup before the erase, and leaves the status 0 from its start on: a
// host that trusts the status always knows which file holds the drawing.
TEST(UserBreak, TheEraseOfTheBackupIsTheCommitPoint) {
#ifndef KVR_FAULT_INJECTION
  GTEST_SKIP() << "needs the fault-injection build's hook (scripts/fault-sweep builds it)";
#else
  std::string input;
  for (int i = 0; i < 3000; ++i) input += "ci 1 2 3\r\n";
  const std::string full = CompleteOutput(input);
  const struct {
    const char* AfterCall;
    int Status;
  } breaks[] = {
      {"rename#1", 255},  // the drawing moved to the backup
      {"close#3", 255},   // the new file closed, complete and durable
      {"fsync#3", 255},   // the directory synchronised before the erase
      {"lstat#1", 0},     // the erase begun: its look at the backup
      {"unlink#1", 0},    // the erase itself
  };
  for (const auto& b : breaks) {
    SCOPED_TRACE(b.AfterCall);
    RunOptions options;
    options.input = input;
    options.env = {std::string("KVR_FAULT_BREAK_AFTER=") + b.AfterCall};
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.signal, 0) << "the program died of signal " << r.signal;
    EXPECT_EQ(r.status, b.Status);
    EXPECT_EQ(Visible(r.stdoutBytes), "");
    if (b.Status == 0) {
      EXPECT_EQ(r.files.count(Backup), 0u);
      EXPECT_TRUE(r.files[Exchange] == full) << "the new file is not the complete output";
    } else {
      ASSERT_EQ(r.files.count(Backup), 1u);
      EXPECT_TRUE(r.files[Backup] == input) << "the backup is not the input";
    }
    ExpectHostDataSafe(input, r, std::nullopt);
  }
#endif
}

// ---------------------------------------------------------------- size limit

// The output file reaches its size limit: where the limit lies below the
// complete output, 101 and exactly the limit's worth of output in the new
// file; at or above it, a normal end.
TEST(FileSizeLimit, AtEveryKindOfPlace) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file-size limit to set for one process";
#endif
  const std::string input = MixedDrawing(12);
  const std::string full = CompleteOutput(input);
  ASSERT_GT(full.size(), 8 * Block);
  ASSERT_NE(full.size() % Block, 0u) << "the last block should be a part block";
  const long long size = static_cast<long long>(full.size());
  const long long lastBlock = size / Block * Block;
  struct Case {
    const char* what;
    long long limit;
  };
  const std::vector<Case> cases = {
      // Limits below the 33 bytes of the report line are left out: the
      // report itself goes to a file here and would meet the limit too.
      {"half a block", static_cast<long long>(Block) / 2},
      {"one byte short of a block", static_cast<long long>(Block) - 1},
      {"one block", static_cast<long long>(Block)},
      {"in the middle", size / 2 + 5},
      {"on a block boundary in the middle", 4 * static_cast<long long>(Block)},
      {"the last whole block", lastBlock},
      {"a few bytes short of the end", size - 3},
      {"one byte short", size - 1},
      {"exactly the output", size},
      {"above the output", size + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions options;
    options.input = input;
    options.fileSizeLimit = c.limit;
    RunResult r = RunFilter(options);
    if (c.limit >= size) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(Visible(r.stdoutBytes), "");
    } else {
      ExpectReport(r, 101);
      EXPECT_EQ(r.files[Exchange].size(), static_cast<size_t>(c.limit));
    }
    ExpectHostDataSafe(input, r, full);
  }
}

// ---------------------------------------------------------------- numeric faults

// A field that cannot be stored, at different depths of the file and in
// different records: the new file holds the whole blocks of what was
// written before it, and nothing of the buffer.
TEST(NumericFault, OnlyWholeBlocksReachTheFile) {
  struct Fault {
    const char* line;
    int hardwareCode;  // the software arithmetic stops with 205 for all
  };
  const std::vector<Fault> faults = {
      {"pt 1E39 0", 205},
      {"-1E39 0 0 0", 205},
      {"ci 1 2 1.8E38", 205},
      {"hs 1 1E39", 205},
      {"hcd 1 3E9", 207},   // beyond the 32-bit range of a whole-number field
      {"hp 5E9 1 2", 207},
  };
  // 4 + 51 * n bytes come before the fault: n = 20 ends exactly on the 8th
  // block, 19 and 21 lie either side of it.
  const std::vector<int> depths = {0, 1, 19, 20, 21, 400};
  size_t next = 0;
  for (int n : depths) {
    for (bool software : {false, true}) {
      const Fault& f = faults[next++ % faults.size()];
      SCOPED_TRACE(std::string(f.line) + " after " + std::to_string(n) + (software ? " points, 87=N" : " points"));
      RunOptions options;
      options.input = PointLines(0, n) + CrLf({f.line}) + PointLines(n, 3);
      if (software) options.env = {"87=N"};
      RunResult r = RunFilter(options);
      // Without an x87 in the build the run uses the software arithmetic.
      ExpectReport(r, software || !KVR_HAVE_X87 ? 205 : f.hardwareCode);
      const std::string before = ExpectedOutput(PointOutput(0, n));
      const std::string& written = r.files[Exchange];
      EXPECT_EQ(written.size(), before.size() / Block * Block);
      EXPECT_EQ(Visible(written), Visible(before.substr(0, written.size())));
      ExpectHostDataSafe(options.input, r, std::nullopt);
      EXPECT_EQ(r.files.count(Backup), 1u);
    }
  }
}

// ---------------------------------------------------------------- the directory

// File-system states in which the rotation cannot happen: the run stops
// with 5, and nothing in the directory changes.
struct Refusal {
  const char* what;
  bool staleBackup;
  bool backupIsDirectory;
  bool unwritableDirectory;
};

void ExpectRefused(const Refusal& c) {
  SCOPED_TRACE(c.what);
  const std::string input = CrLf({"pt 1 2", "ci 3 4 5"});
  const std::string stale = "stale backup\r\n";
  RunOptions options;
  options.input = input;
  options.setup = [&c, &stale](const std::string& dir) {
    if (c.staleBackup) WriteFileBytes(dir, Backup, stale);
    if (c.backupIsDirectory) {
      ASSERT_TRUE(std::filesystem::create_directory(dir + "/" + Backup));
    }
#ifndef _WIN32
    if (c.unwritableDirectory) {
      ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
    }
#endif
  };
  RunResult r = RunFilter(options);
  ExpectReport(r, 5);
  EXPECT_EQ(r.files.size(), 1u + (c.staleBackup || c.backupIsDirectory ? 1u : 0u));
  EXPECT_EQ(r.files[Exchange], input);
  if (c.staleBackup) {
    EXPECT_EQ(r.files[Backup], stale);
  }
  if (c.backupIsDirectory) {
    EXPECT_EQ(r.files[Backup], "<dir>");
  }
  ExpectHostDataSafe(input, r, std::nullopt);
}

// The rename cannot give the exchange file the backup's name.
TEST(RotationRefused, DirectoryNamedLikeTheBackup) { ExpectRefused({"backup is a directory", false, true, false}); }

// Neither the rename nor the erasing of a stale backup can change the
// directory.
TEST(RotationRefused, UnwritableDirectory) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows directory has no write permission to take away";
#else
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
#endif
  ExpectRefused({"unwritable directory", false, false, true});
  ExpectRefused({"unwritable directory, stale backup", true, false, true});
}

// ---------------------------------------------------------------- idempotence

// Random drawings whose written lines the filter reads back whole. The
// generator keeps to what the written form can say again:
//  - "hk" only with the value 0: its one-character form reads the value
//    from the character after the keyword, but the written form puts a
//    blank there ("hk  5.0..."), which reads as 0 on the next pass;
//  - "lt", "lc", "pn" and "cn" only with 0..9: 10..15 are written as two
//    digits ("lt12"), which the one-character form reads as 0;
//  - "hs" with non-zero scales only in groups 0..9: its written line has
//    386 characters and is cut at 255 on the next pass, inside the
//    eleventh scale, so what is cut off must be zeros;
//  - texts of up to 150 characters, so that a text record's written line
//    (99 characters before its text) stays within 255.
class Drawing {
 public:
  explicit Drawing(unsigned seed) : random_(seed) {}

  std::string Make(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
      text += Line();
      switch (Pick(4)) {
        case 0: text += "\r"; break;
        default: text += "\r\n"; break;
      }
    }
    return text;
  }

 private:
  int Pick(int n) { return static_cast<int>(random_() % static_cast<unsigned>(n)); }

  std::string Digits(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + Pick(10));
    return s;
  }

  // A number text: whole, decimal, with an exponent anywhere in the
  // stored range, an extreme, or something that reads as 0.
  std::string Number() {
    std::string sign = Pick(3) == 0 ? "-" : "";
    switch (Pick(8)) {
      case 0: return sign + std::to_string(Pick(100));
      case 1: return sign + Digits(1 + Pick(6)) + "." + Digits(1 + Pick(9));
      case 2: return sign + "0." + Digits(1 + Pick(15));
      case 3: return sign + Digits(1) + "." + Digits(14) + "E" + (Pick(2) ? "-" : "") + std::to_string(Pick(38));
      case 4: {
        static const char* const extremes[] = {"1.7E38", "1E38", "2.94E-39", "3E-39", "2E-39", "1E-45",
                                               "0.4", "0.005", "0.015", "2147483647", "65535.5"};
        return sign + extremes[Pick(11)];
      }
      case 5: {
        static const char* const junk[] = {"1,5", "abc", "1.5x", "--1", ".", "+", "1e", "0x10"};
        return junk[Pick(8)];
      }
      case 6: return sign + Digits(1 + Pick(3)) + "e" + std::to_string(Pick(20));
      default: return sign + "0." + std::to_string(Pick(100));
    }
  }

  std::string Numbers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(1 + (Pick(5) == 0 ? Pick(3) : 0), ' ') + Number();
    return s;
  }

  // Fields that are truncated to 32 bits ("hcd", the index of "hp") stay
  // within that range, where they never stop the run.
  std::string WholeNumbers(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      std::string sign = Pick(3) == 0 ? "-" : "";
      s += " " + (Pick(2) ? sign + std::to_string(random_() % 2147483647u) + "." + Digits(2)
                          : sign + Digits(1) + "." + Digits(3) + "E" + std::to_string(Pick(9)));
    }
    return s;
  }

  std::string Small() { return std::to_string(Pick(10)); }
  std::string Group() { return std::string(1, "0123456789abcdef"[Pick(16)]); }

  std::string Text() {
    static const char alphabet[] = "abc XYZ 0123 \"quoted\" \t\n\x01\x7f\x80\xe9\xff.,;-+";
    std::string s;
    const int n = Pick(151);
    for (int i = 0; i < n; ++i) s += alphabet[Pick(sizeof alphabet - 1)];
    return s;
  }

  std::string Line() {
    static const char* const textKeywords[] = {"ch", "cv", "cs", "cr", "co", "cp", "ct", "ck", "cz", "c2"};
    switch (Pick(18)) {
      case 0: return "# " + Text().substr(0, 40);
      case 1: return Pick(2) ? "hq" : "HD not a keyword";
      case 2: return Pick(2) ? "hk0" : "hk";
      case 3: {
        std::string line = "hs";
        for (int i = 0; i < 10; ++i) line += " " + (Pick(4) == 0 ? "0" : std::to_string(1 + Pick(4)) + "." + Digits(1));
        return line;
      }
      case 4: return (Pick(2) ? "lg" : "ly") + (Pick(6) == 0 ? std::string(" 7") : Group());
      case 5: return std::string(Pick(2) ? "hcw" : "hch") + Numbers(Pick(11));
      case 6: return "hcd" + WholeNumbers(Pick(11));
      case 7: return Pick(2) ? "hn" + Numbers(Pick(5)) : "hp" + WholeNumbers(1) + Numbers(Pick(3));
      case 8: {
        static const char* const keywords[] = {"lt", "lc", "pn", "cn"};
        return std::string(keywords[Pick(4)]) + Small();
      }
      case 9:
      case 10: return "ci" + Numbers(3);
      case 11: return "ci" + Numbers(3 + 1 + Pick(4));
      case 12: {
        std::string line = std::string(textKeywords[Pick(10)]) + Numbers(4);
        return line + (Pick(4) == 0 ? " " + Text().substr(0, 100) : " \"" + Text());
      }
      case 13:
      case 14: return "pt" + Numbers(2);
      case 15: return Numbers(4).substr(1);
      case 16: return "ld" + Numbers(4);
      default: return std::string(Pick(3), ' ') + "ci" + Numbers(3);
    }
  }

  std::mt19937 random_;
};

// The lines of bytes, without their CR LF.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(bytes.substr(start, end - start));
  return lines;
}

TEST(Idempotence, FilteringTheOutputAgainChangesNothing) {
  const std::vector<std::vector<std::string>> switchSets = {{}, {"/S0.5"}, {"/s2"}, {"-S0.01"}, {"/S60000"}};
  for (unsigned seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunOptions first;
    first.input = Drawing(seed).Make(80);
    first.args = switchSets[seed % switchSets.size()];
    if (seed % 2 == 0) first.env = {"87=N"};
    RunResult once = RunFilter(first);
    ASSERT_EQ(once.status, 0) << Visible(once.stdoutBytes) << "\ninput:\n" << Visible(first.input);
    ExpectHostDataSafe(first.input, once, std::nullopt);
    const std::string output = once.files[Exchange];

    RunOptions second = first;
    second.input = output;
    RunResult twice = RunFilter(second);
    ASSERT_EQ(twice.status, 0) << Visible(twice.stdoutBytes);
    // Line by line, so that a failure names the line that changed.
    const std::vector<std::string> a = Lines(output), b = Lines(twice.files[Exchange]);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(Visible(b[i]), Visible(a[i])) << "line " << i + 1;
    EXPECT_TRUE(twice.files[Exchange] == output);
  }
}

}  // namespace
