// The same bytes from every build: the cases of tests/cross_check/cases.txt
// run by each configuration of kvrfilter, whose results (the files left in
// the directory with their contents and write bits, the exit status and the
// report line) must be equal, and nothing may reach standard error. The
// configurations:
//
//   x87         this build, the x87 arithmetic ("87=Y")
//   soft        this build, the software arithmetic ("87=N")
//   win64       the Windows x86-64 build (preset mingw) under Wine, no "87"
//               entry: the x87
//   win64-soft  the same with "87=N": the software arithmetic as MinGW
//               builds it, where long is 32 bits
//   aarch64     the Linux aarch64 build (preset aarch64) under qemu-user,
//               "87=Y", which falls back to the software arithmetic there
//
// CrossCheck.BothArithmeticsAgree compares the first two and runs with the
// suite (label cross); CrossCheck.EveryBuildAgrees all five, once the cross
// builds are made (label cross-builds, ctest --preset cross-check, which
// scripts/cross-check runs).
#include <gtest/gtest.h>

#if !defined(_WIN32) && !defined(KVR_FILTER_EMULATOR) && defined(KVR_GEN_DRAWING_PATH)

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"
#include "tests/support/files.h"

namespace {

const std::string Exchange = "kvr_temp.txt";
const std::string Backup = "kvr_temp.$$$";
const std::string Cases = std::string(KVR_SOURCE_DIR) + "/tests/cross_check/";

struct Case {
  std::string Name;
  std::string ExchangeFrom, BackupFrom;  // where the files come from; "" for none
  std::string ReadOnly;                  // "exchange", "backup" or ""
  bool OwnArithmetic = false;            // compared within one arithmetic only
  std::vector<std::string> Args;
};

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The cases file; a line that does not fit fails the test.
std::vector<Case> ReadCases() {
  std::string text;
  EXPECT_TRUE(kvrtest::ReadWholeFile(Cases + "cases.txt", text)) << Cases << "cases.txt";
  std::vector<Case> cases;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      size_t bar = line.find('|', start);
      fields.push_back(Trimmed(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (fields.size() != 6 || (fields[4] != "same" && fields[4] != "own")) {
      ADD_FAILURE() << "a line of cases.txt that does not fit: " << line;
      continue;
    }
    Case c;
    c.Name = fields[0];
    c.ExchangeFrom = fields[1] == "-" ? "" : fields[1];
    c.BackupFrom = fields[2] == "-" ? "" : fields[2];
    c.ReadOnly = fields[3] == "-" ? "" : fields[3];
    c.OwnArithmetic = fields[4] == "own";
    std::istringstream words(fields[5]);
    for (std::string w; words >> w;) c.Args.push_back(w);
    cases.push_back(c);
  }
  return cases;
}

// The bytes of a case's file: a drawing of tests/cross_check, a file of the
// project (examples/...), or a drawing of the benchmark's generator
// (generated-<records>-<seed>), made by running it.
std::string Drawing(const std::string& from) {
  std::string bytes;
  if (from.rfind("generated-", 0) == 0) {
    std::string records = from.substr(10, from.find('-', 10) - 10);
    std::string seed = from.substr(from.find('-', 10) + 1);
    RunOptions generate;
    generate.command = {KVR_GEN_DRAWING_PATH, records, seed, Exchange};
    generate.writeExchangeFile = false;
    RunResult r = RunFilter(generate);
    EXPECT_EQ(r.status, 0) << from;
    return r.files[Exchange];
  }
  const std::string path =
      from.find('/') != std::string::npos ? std::string(KVR_SOURCE_DIR) + "/" + from : Cases + from;
  EXPECT_TRUE(kvrtest::ReadWholeFile(path, bytes)) << path;
  return bytes;
}

struct Configuration {
  const char* Name;
  bool Software;  // its arithmetic, for the cases compared within one
  std::vector<std::string> Command;
  std::vector<std::string> Environment;
  bool UnderWine = false;
};

const std::string Win64Build = std::string(KVR_SOURCE_DIR) + "/build-win64";
const std::string Aarch64Build = std::string(KVR_SOURCE_DIR) + "/build-aarch64";

std::vector<Configuration> NativeConfigurations() {
  return {{"x87", false, FilterCommand(), {"87=Y"}}, {"soft", true, FilterCommand(), {"87=N"}}};
}

// Wine needs its prefix (WINEPREFIX, else the one scripts/cross-build
// makes in the Windows build), a path to run itself by, and KVR_WINE when
// it names the Wine to run; the Windows program reads none of them.
std::vector<std::string> WineEnvironment() {
  const char* prefix = std::getenv("WINEPREFIX");
  std::vector<std::string> entries = {"WINEDEBUG=-all",
                                      "WINEPREFIX=" + (prefix != nullptr ? prefix : Win64Build + "/wine-prefix")};
  for (const char* name : {"PATH", "HOME", "KVR_WINE"})
    if (const char* value = std::getenv(name)) entries.push_back(std::string(name) + "=" + value);
  return entries;
}

std::vector<Configuration> EveryConfiguration() {
  std::vector<Configuration> all = NativeConfigurations();
  const std::string wine = std::string(KVR_SOURCE_DIR) + "/cmake/wine-run";
  const std::string exe = Win64Build + "/driver/kvrfilter.exe";
  std::vector<std::string> wineSoft = WineEnvironment();
  wineSoft.push_back("87=N");
  all.push_back({"win64", false, {wine, exe}, WineEnvironment(), true});
  all.push_back({"win64-soft", true, {wine, exe}, wineSoft, true});
  all.push_back({"aarch64",
                 true,
                 {KVR_QEMU_AARCH64, "-L", "/usr/aarch64-linux-gnu", Aarch64Build + "/driver/kvrfilter"},
                 {"87=Y"}});
  return all;
}

// What one run left: every file with its bytes and whether it may be
// written, the status and the report line.
struct Outcome {
  int Status = -1;
  std::string Report;
  std::map<std::string, std::string> Files;
  std::map<std::string, bool> Writable;
};

bool WineFailed(const RunResult& r) {
  return (r.status == 1 && r.stdoutBytes.empty()) || r.stderrBytes.find("wine") != std::string::npos;
}

Outcome Run(const Case& c, const std::string& exchange, const std::string& backup, const Configuration& config) {
  RunOptions options;
  options.command = config.Command;
  options.env = config.Environment;
  options.args = c.Args;
  options.writeExchangeFile = false;
  options.setup = [&](const std::string& dir) {
    if (!c.ExchangeFrom.empty()) WriteFileBytes(dir, Exchange, exchange);
    if (!c.BackupFrom.empty()) WriteFileBytes(dir, Backup, backup);
    if (!c.ReadOnly.empty()) ChangeMode(dir, c.ReadOnly == "exchange" ? Exchange : Backup, 0444);
  };
  options.keepStandardError = config.UnderWine;
  RunResult r = RunFilter(options);
  // Wine now and then fails to start a program at all on a busy machine:
  // status 1, which the program never gives, and nothing done; or it loses
  // its wineserver and says so on standard error, where the program itself
  // writes nothing. Such a run is made again from the start, twice at most.
  for (int again = 0; again < 2 && config.UnderWine && WineFailed(r); ++again) r = RunFilter(options);
  if (!r.stderrBytes.empty())
    ADD_FAILURE() << c.Name << ": " << config.Name << " wrote to standard error: " << Visible(r.stderrBytes);
  Outcome o;
  o.Status = r.signal != 0 ? -r.signal : r.status;
  o.Report = r.stdoutBytes;
  o.Files = r.files;
  for (const auto& [name, mode] : r.modes) o.Writable[name] = (mode & 0200) != 0;
  return o;
}

std::string Describe(const Outcome& o) {
  std::string text = "status " + std::to_string(o.Status) + " \"" + Visible(o.Report) + "\"";
  for (const auto& [name, bytes] : o.Files)
    text +=
        " " + name + "(" + std::to_string(bytes.size()) + " bytes" + (o.Writable.at(name) ? "" : ", read-only") + ")";
  return text;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.Status == b.Status && a.Report == b.Report && a.Files == b.Files && a.Writable == b.Writable;
}

// Runs every case in every configuration (the cases on a few threads) and
// fails for each result that differs from the first of its comparison.
void CrossCheck(const std::vector<Configuration>& configs) {
  for (const Configuration& config : configs)
    for (const std::string& program : {config.Command.front(), config.Command.back()}) {
      struct stat st;
      ASSERT_EQ(stat(program.c_str(), &st), 0) << config.Name << ": " << program << " is missing";
    }
  const std::vector<Case> cases = ReadCases();
  ASSERT_FALSE(cases.empty());
  std::vector<std::vector<Outcome>> outcomes(cases.size());
  std::atomic<size_t> next{0};
  auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) {
        const Case& c = cases[i];
        const std::string exchange = c.ExchangeFrom.empty() ? "" : Drawing(c.ExchangeFrom);
        const std::string backup = c.BackupFrom.empty() ? "" : Drawing(c.BackupFrom);
        for (const Configuration& config : configs) outcomes[i].push_back(Run(c, exchange, backup, config));
      }
    });
  for (std::thread& t : workers) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::map<int, int> statuses;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    ++statuses[outcomes[i][0].Status];
    for (size_t k = 1; k < configs.size(); ++k) {
      // The first configuration of the same arithmetic for the cases that
      // may differ between them, else the first of all.
      size_t leader = 0;
      if (c.OwnArithmetic)
        while (configs[leader].Software != configs[k].Software) ++leader;
      if (leader != k && !Same(outcomes[i][leader], outcomes[i][k]))
        ADD_FAILURE() << c.Name << ": " << configs[leader].Name << " " << Describe(outcomes[i][leader]) << "; "
                      << configs[k].Name << " " << Describe(outcomes[i][k]);
    }
  }
  std::string names, figures;
  for (const Configuration& config : configs) names += std::string(names.empty() ? "" : " ") + config.Name;
  for (const auto& [status, count] : statuses)
    figures += (figures.empty() ? "" : ", ") + std::to_string(status) + " x" + std::to_string(count);
  std::printf("[ cross    ] %zu cases x %zu configurations (%s) in %.1f s; exit statuses: %s\n", cases.size(),
              configs.size(), names.c_str(), seconds, figures.c_str());
}

TEST(CrossCheck, BothArithmeticsAgree) { CrossCheck(NativeConfigurations()); }

// Only where asked for (the test preset cross-check sets KVR_CROSS_BUILDS):
// a plain ctest of a build may find no cross builds, or stale ones.
TEST(CrossCheck, EveryBuildAgrees) {
  if (std::getenv("KVR_CROSS_BUILDS") == nullptr) GTEST_SKIP() << "scripts/cross-check runs it, after the cross builds";
  CrossCheck(EveryConfiguration());
}

}  // namespace

#endif
