// The block I/O paths side by side: the program's own choice (the first
// blocks written by the work, the rest by the writer thread where a
// processor is free for it), the block writes on the writer from the first
// (KVR_BLOCK_IO=writes), the
// writes turning between the work's stretches and the writer every few
// blocks (=alternating), every block made by the work itself in stretches
// of calls (=stretches), and every block made by the work itself at once
// (=sequential) must leave the same files, exit status and report line for
// every way a run can end, even where the work has run ahead of a failed
// block. In the fault build each run's call log is compared too: per kind
// of call, the same calls with the same arguments and results, except that
// the backup may have been read further after a stop, in the reads a
// complete run makes and no further.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(BlockIOPaths, WindowsReadsAndWritesOnTheWorksOwnThread) {
  GTEST_SKIP() << "the Windows layer has the sequential path only";
}

#else

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/harness.h"

namespace {

constexpr long long BlockSize = 128;

// A drawing of `records` records of the common kinds; record `overflow`
// (from 0) holds a number too large to store, which stops the run with 205.
std::string Drawing(int records, int overflow = -1) {
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) {
    std::string n = std::to_string(i);
    if (i == overflow) {
      lines.push_back("pt 1E39 " + n);
      continue;
    }
    switch (i % 6) {
      case 0: lines.push_back("ci " + n + " 2.5 0." + std::to_string(i % 9 + 1)); break;
      case 1: lines.push_back(n + " -" + n + ".25 1E2 3.5"); break;
      case 2: lines.push_back("pt " + n + ".5 " + std::to_string(i * 7)); break;
      case 3: lines.push_back("ch 1 2 3 0 \"text " + n + "\""); break;
      case 4: lines.push_back("lg" + std::to_string(i % 16)); break;
      default: lines.push_back("# comment " + n); break;
    }
  }
  return CrLf(lines);
}

struct LoggedRun {
  RunResult Result;
  std::map<std::string, std::vector<std::string>> Calls;  // by kind, in order; the call numbers left out
  std::string Exit;                                        // the log's last line
};

#ifdef KVR_FAULT_INJECTION
// The call log of a run, by kind of call ("<n> <kind> <arguments> = <result>
// ..."), the call numbers left out and each handle named by the open that
// gave it: the test's other runs, started meanwhile, may leave a run more
// handles at its start.
void ReadLog(const std::string& path, LoggedRun& run) {
  std::ifstream lines(path, std::ios::binary);
  std::map<std::string, std::string> handles;
  auto name = [&handles](const std::string& word) {
    auto h = handles.find(word);
    return h == handles.end() ? word : h->second;
  };
  // A line goes out when its call returns: the numbers give the order.
  std::vector<std::pair<long, std::string>> numbered;
  for (std::string line; std::getline(lines, line);)
    numbered.emplace_back(line.rfind("exit ", 0) == 0 ? LONG_MAX : std::atol(line.c_str()), line);
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [number, line] : numbered) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string w; words >> w;) tokens.push_back(w);
    if (tokens.size() >= 2 && tokens[0] == "exit") {
      run.Exit.clear();
      for (const std::string& t : tokens) run.Exit += name(t) + " ";
      continue;
    }
    if (tokens.size() < 4) {
      run.Calls["unreadable"].push_back(line);
      continue;
    }
    if (tokens[1] == "open" && tokens[tokens.size() - 2] == "=" && tokens.back() != "-1")
      handles[tokens.back()] = "handle" + std::to_string(handles.size() + 1);
    std::string call;
    for (size_t i = 1; i < tokens.size(); ++i)
      call += (i == 2 || (tokens[1] == "open" && i + 1 == tokens.size()) ? name(tokens[i]) : tokens[i]) + " ";
    run.Calls[tokens[1]].push_back(call);
  }
}
#endif

// path "" is the program's own choice: the sink writes the first blocks
// itself and hands the rest over where there are processors for it.
LoggedRun RunOnPath(RunOptions options, const char* path, const std::string& logDir, int index) {
  options.env.push_back(std::string("KVR_BLOCK_IO=") + path);
  LoggedRun run;
#ifdef KVR_FAULT_INJECTION
  const std::string log = logDir + "/" + (*path == 0 ? "default" : path) + std::to_string(index) + ".log";
  unlink(log.c_str());
  options.env.push_back("KVR_FAULT_LOG=" + log);
  options.env.push_back("KVR_FAULT_TIMEOUT=30");
  run.Result = RunFilter(options);
  // A file-size limit cuts the log as well.
  if (options.fileSizeLimit < 0) ReadLog(log, run);
  unlink(log.c_str());
#else
  (void)logDir;
  (void)index;
  run.Result = RunFilter(options);
#endif
  return run;
}

std::string Sizes(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += " " + name + "(" + std::to_string(bytes.size()) + ")";
  return text;
}

// True when reads (the calls "read <handle> <count> = <result>") are each
// the next read of 128 bytes of one file of inputSize bytes, with the result
// a complete run gets there, and none follows the read that found its end.
bool NextReadsOfTheInput(const std::vector<std::string>& reads, size_t inputSize) {
  size_t taken = 0;
  std::string handle;
  bool ended = false;
  for (const std::string& call : reads) {
    std::istringstream words(call);
    std::string kind, h, count, equals;
    long long result = -1;
    if (!(words >> kind >> h >> count >> equals >> result) || count != "128" || equals != "=" || ended) return false;
    if (handle.empty()) handle = h;
    const size_t expected = inputSize - taken < 128 ? inputSize - taken : 128;
    if (h != handle || result != static_cast<long long>(expected)) return false;
    taken += expected;
    ended = expected == 0;
  }
  return true;
}

// Everything in which the run on a path beside the work differs from the
// sequential one.
std::string Differences(const LoggedRun& s, const LoggedRun& t, const std::string& path, size_t inputSize) {
  std::string d;
  if (t.Result.status != s.Result.status || t.Result.signal != s.Result.signal)
    d += " status " + std::to_string(t.Result.status) + " (signal " + std::to_string(t.Result.signal) +
         "), sequential " + std::to_string(s.Result.status) + ";";
  if (t.Result.stdoutBytes != s.Result.stdoutBytes)
    d += " report \"" + Visible(t.Result.stdoutBytes) + "\", sequential \"" + Visible(s.Result.stdoutBytes) + "\";";
  if (t.Result.files != s.Result.files)
    d += " files" + Sizes(t.Result.files) + ", sequential" + Sizes(s.Result.files) + ";";
  if (t.Exit != s.Exit) d += " log ends \"" + t.Exit + "\", sequential \"" + s.Exit + "\";";
  for (const auto& [kind, calls] : s.Calls) {
    auto other = t.Calls.find(kind);
    std::vector<std::string> theirs = other == t.Calls.end() ? std::vector<std::string>{} : other->second;
    // After a stop the backup may have been read further than on the
    // sequential path: by a work that read a stretch ahead, or that learned
    // of a failed block write late. The reads it made first are the
    // sequential ones, and every read after them is still one that a
    // complete run makes, never past the end of the backup.
    bool ahead = kind == "read" && s.Result.status != 0 && theirs.size() > calls.size() &&
                 std::equal(calls.begin(), calls.end(), theirs.begin()) && NextReadsOfTheInput(theirs, inputSize);
    if (theirs != calls && !ahead)
      d += " " + kind + " calls differ (" + std::to_string(theirs.size()) + ", sequential " +
           std::to_string(calls.size()) + ");";
  }
  for (const auto& [kind, calls] : t.Calls)
    if (s.Calls.count(kind) == 0) d += " " + kind + " calls made only on the " + path + " path;";
  return d.empty() ? d : " " + path + ":" + d;
}

struct PathCase {
  std::string What;
  RunOptions Options;
};

// Runs every case on the sequential path and on both paths beside the work
// (the writes alone, and the reads too), a few at a time, and fails each
// one in which a path differs from the sequential one. Returns the
// sequential results.
std::vector<RunResult> ExpectSameOnEveryPath(const std::vector<PathCase>& cases) {
  std::vector<RunResult> results(cases.size());
  const std::string logDir = MakeScratchDirectory();
  std::atomic<size_t> next{0};
  std::mutex lock;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  // A run with a file-size limit is started by fork, which under an
  // emulator can hang when other threads of this process are running.
#ifdef KVR_FILTER_EMULATOR
  const int workerCount = 1;
#else
  const int workerCount = 4;
#endif
  for (int w = 0; w < workerCount; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) {
        LoggedRun s = RunOnPath(cases[i].Options, "sequential", logDir, static_cast<int>(i));
        std::string d;
        for (const char* path : {"", "writes", "alternating", "stretches"})
          d += Differences(s, RunOnPath(cases[i].Options, path, logDir, static_cast<int>(i)),
                           *path == 0 ? "default" : path, cases[i].Options.input.size());
        std::lock_guard<std::mutex> hold(lock);
        results[i] = s.Result;
        if (!d.empty()) failures.push_back(cases[i].What + ":" + d);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  RemoveDirectory(logDir);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  return results;
}

RunOptions WithInput(const std::string& input) {
  RunOptions o;
  o.input = input;
  return o;
}

// The depths reach far past the write ring (1,024 blocks, about 1,700
// records of this drawing), where the work runs furthest ahead of the writes.
TEST(BlockIOPaths, NumericStopAtManyDepths) {
  std::vector<PathCase> cases;
  for (int at : {0, 1, 2, 5, 17, 60, 200, 420, 700, 1500, 1700, 1800, 2600, 3999})
    cases.push_back({"number too large at record " + std::to_string(at), WithInput(Drawing(4000, at))});
  for (const RunResult& r : ExpectSameOnEveryPath(cases)) EXPECT_EQ(r.status, 205);
}

TEST(BlockIOPaths, FileSizeLimitAtEveryBlockBoundaryAndInside) {
  const std::string small = Drawing(150);
  std::vector<PathCase> cases;
  for (long long limit = BlockSize / 2; limit <= 12000; limit += BlockSize / 2) {
    PathCase c{"limit " + std::to_string(limit), WithInput(small)};
    c.Options.fileSizeLimit = limit;
    cases.push_back(c);
  }
  // Far past the write ring, up to the last block of the output, from a
  // drawing large enough for the program's own choice to start a writer.
  const std::string large = Drawing(64000);
  ASSERT_GT(large.size(), 1u << 20);
  RunResult whole = RunFilter(WithInput(large));
  ASSERT_EQ(whole.status, 0);
  const long long blocks = static_cast<long long>(whole.files["kvr_temp.txt"].size()) / BlockSize;
  ASSERT_GT(blocks, 8000);
  // Around the block from which the sink of the program's own choice hands
  // the blocks over, and past the write ring.
  for (long long limit : {63 * BlockSize, 64 * BlockSize, 64 * BlockSize + 1, 65 * BlockSize + 3, 255 * BlockSize,
                          500 * BlockSize + 77, 1023 * BlockSize, 1024 * BlockSize + 1,
                          (blocks - 1) * BlockSize, blocks * BlockSize - 5}) {
    PathCase c{"large drawing, limit " + std::to_string(limit), WithInput(large)};
    c.Options.fileSizeLimit = limit;
    cases.push_back(c);
  }
  std::vector<RunResult> results = ExpectSameOnEveryPath(cases);
  EXPECT_EQ(results.front().status, 101);
  EXPECT_EQ(results.back().status, 101);
}

// The reads ahead stop after the block that holds the first Ctrl-Z,
// wherever in the block it stands; what follows it is never read.
TEST(BlockIOPaths, CtrlZInsideTheInput) {
  const std::string drawing = Drawing(400);
  std::vector<PathCase> cases;
  for (size_t at : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{129}, size_t{255}, size_t{256},
                    size_t{4000}, drawing.size() / 2, drawing.size() - 1}) {
    std::string input = drawing;
    input.insert(at, 1, '\x1A');
    cases.push_back({"Ctrl-Z at byte " + std::to_string(at), WithInput(input)});
  }
  ExpectSameOnEveryPath(cases);
}

// An input of whole blocks: the read after the last block returns 0, and
// the end test after the last line reads once more.
TEST(BlockIOPaths, InputEndingOnABlockBoundary) {
  const std::string drawing = Drawing(800);
  std::vector<PathCase> cases;
  for (size_t blocks : {size_t{1}, size_t{2}, size_t{8}, size_t{63}, size_t{64}, size_t{65}, size_t{300}}) {
    std::string cut = drawing.substr(0, blocks * BlockSize);
    cases.push_back({std::to_string(blocks) + " blocks, cut inside a line", WithInput(cut)});
    // The same length ending with a line end.
    std::string whole = cut.substr(0, cut.size() - 2) + "\r\n";
    cases.push_back({std::to_string(blocks) + " blocks ending with CR LF", WithInput(whole)});
  }
  cases.push_back({"empty input", WithInput("")});
  for (const RunResult& r : ExpectSameOnEveryPath(cases)) EXPECT_EQ(r.status, 0);
}

#ifdef KVR_FAULT_INJECTION
// Every block read and every block write of a run failing in turn, counted
// per service (KVR_FAULT_SERVICE=<service>:<n>:<code>), so that the failing
// call is the same on both paths. The failed write is reported at the statement
// in which its block filled, however far the work had run ahead.
TEST(BlockIOPaths, EveryBlockReadAndWriteFailsInTurn) {
  const std::string drawing = Drawing(300);
  const std::string logDir = MakeScratchDirectory();
  LoggedRun clean = RunOnPath(WithInput(drawing), "sequential", logDir, 0);
  RemoveDirectory(logDir);
  ASSERT_EQ(clean.Result.status, 0);
  const size_t reads = clean.Calls["read"].size();
  const size_t writes = clean.Calls["write"].size();
  ASSERT_GT(reads, 10u);
  ASSERT_GT(writes, 40u);
  std::vector<PathCase> cases;
  for (size_t n = 1; n <= reads; ++n) {
    PathCase c{"read " + std::to_string(n) + " failing", WithInput(drawing)};
    c.Options.env.push_back("KVR_FAULT_SERVICE=read:" + std::to_string(n) + ":162");
    cases.push_back(c);
  }
  for (size_t n = 1; n <= writes; ++n) {
    PathCase c{"write " + std::to_string(n) + " failing", WithInput(drawing)};
    c.Options.env.push_back("KVR_FAULT_SERVICE=write:" + std::to_string(n) + ":101");
    cases.push_back(c);
  }
  std::vector<RunResult> results = ExpectSameOnEveryPath(cases);
  for (size_t i = 0; i < results.size(); ++i)
    EXPECT_EQ(results[i].status, i < reads ? 162 : 101) << cases[i].What;
}

// A block write failing around the block from which the program's own
// choice hands the blocks over, and far past it, where the work learns of
// the failure late and has read further meanwhile.
TEST(BlockIOPaths, BlockWriteFailingAroundTheHandOver) {
  const std::string drawing = Drawing(3000);
  std::vector<PathCase> cases;
  for (int n : {63, 64, 65, 66, 300, 1000}) {
    PathCase c{"write " + std::to_string(n) + " failing", WithInput(drawing)};
    c.Options.env.push_back("KVR_FAULT_SERVICE=write:" + std::to_string(n) + ":101");
    cases.push_back(c);
  }
  for (const RunResult& r : ExpectSameOnEveryPath(cases)) EXPECT_EQ(r.status, 101);
}
#endif

}  // namespace

#endif  // _WIN32
