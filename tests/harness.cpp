#include "tests/harness.h"
#include "tests/support/child.h"
#include "tests/support/files.h"

// The POSIX side; tests/harness_win32.cpp is the Windows one.
#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#ifndef _WIN32
namespace {

// A run that takes longer than this is killed: the program reads a small
// fixture and must never wait for anything.
constexpr int WatchdogSeconds = 120;

// The bytes of a file the run left; a file it made unreadable is made
// readable first, so that the common case works for any user.
std::string ReadWholeFile(const std::string& path) {
  std::string bytes;
  if (kvrtest::ReadWholeFile(path, bytes)) return bytes;
  chmod(path.c_str(), 0600);
  return kvrtest::ReadWholeFile(path, bytes) ? bytes : "<unreadable>";
}

using kvrtest::RemoveTree;

// Collects every entry of dir (not recursing into subdirectories).
void CollectFiles(const std::string& dir, RunResult& result) {
  std::map<std::string, std::string>& files = result.files;
  chmod(dir.c_str(), 0700);
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    result.modes[name] = static_cast<unsigned>(st.st_mode & 07777);
    result.owners[name] = {static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid)};
    if (S_ISLNK(st.st_mode)) {
      char text[4096];
      ssize_t length = readlink(path.c_str(), text, sizeof text);
      result.links[name] = std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
    }
    if (S_ISREG(st.st_mode)) {
      files[name] = ReadWholeFile(path);
    } else if (S_ISDIR(st.st_mode)) {
      files[name] = "<dir>";
    } else {
      files[name] = "<other>";
    }
  }
  closedir(d);
}

using kvrtest::PointerArray;

// The program's handle 1 when it is not the captured file: the write end
// of a pipe whose read end is closed (close-on-exec, so that only the copy
// on 1 reaches the program), or -1 for none.
struct OutputEnd {
  int Handle = -1;
};

OutputEnd BrokenPipeEnd() {
  int ends[2];
  OutputEnd end;
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return end;
  }
  close(ends[0]);
  end.Handle = ends[1];
  return end;
}

// Runs with posix_spawn; the usual path.
pid_t SpawnChild(const std::string& dir, const std::string& outPath, const std::string& errPath,
                 char** argv, char** envp, StandardOutput output, const OutputEnd& end) {
  kvrtest::ChildStreams streams;
  if (output == StandardOutput::Captured) streams.OutputPath = outPath;
  if (output == StandardOutput::BrokenPipe) streams.OutputHandle = end.Handle;
  streams.ErrorPath = errPath;
  std::string problem;
  pid_t pid = kvrtest::StartChild(dir, argv, envp, streams, &problem);
  if (pid < 0) ADD_FAILURE() << problem;
  return pid;
}

// Runs with fork and exec, for what posix_spawn cannot set: a resource
// limit, a umask (umask >= 0) or a controlling terminal (terminal is the
// pseudo-terminal's device name, or nullptr). Standard output is the
// captured file.
// A pseudo-terminal for a run: Master is read by the test, Hold keeps the
// program's side open so that what it wrote stays readable after it ended.
struct Terminal {
  int Master = -1;
  int Hold = -1;
  std::string Name;
};

bool OpenTerminal(Terminal& terminal) {
  // Close-on-exec, so that a run started from another thread never
  // inherits this run's terminal.
  terminal.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.Master < 0 || grantpt(terminal.Master) != 0 || unlockpt(terminal.Master) != 0 ||
      ptsname(terminal.Master) == nullptr) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    if (terminal.Master >= 0) close(terminal.Master);
    terminal.Master = -1;
    return false;
  }
  terminal.Name = ptsname(terminal.Master);
  terminal.Hold = open(terminal.Name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return true;
}

// Everything the program wrote to the terminal; closes both sides.
std::string CloseTerminal(const Terminal& terminal) {
  std::string bytes;
  if (terminal.Master < 0) return bytes;
  // The run has ended, but the terminal hands its bytes to the master side
  // a moment later, a write at a time: read until none has come for a
  // while.
  fcntl(terminal.Master, F_SETFL, fcntl(terminal.Master, F_GETFL) | O_NONBLOCK);
  char chunk[256];
  pollfd ready{terminal.Master, POLLIN, 0};
  while (poll(&ready, 1, 200) > 0) {
    ssize_t got = read(terminal.Master, chunk, sizeof chunk);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  if (terminal.Hold >= 0) close(terminal.Hold);
  close(terminal.Master);
  return bytes;
}

// The forked child's side once its session is set up: only
// async-signal-safe calls.
[[noreturn]] void ExecInChild(const std::string& dir, const std::string& outPath, const std::string& errPath,
                              char** argv, char** envp, long long fileSizeLimit, int umask) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  if (chdir(dir.c_str()) != 0) _exit(126);
  // Close-on-exec: only the dup2 copies on 0..2 reach the program.
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  if (umask >= 0) ::umask(static_cast<mode_t>(umask));
  if (fileSizeLimit >= 0) {
    struct rlimit limit;
    limit.rlim_cur = static_cast<rlim_t>(fileSizeLimit);
    limit.rlim_max = static_cast<rlim_t>(fileSizeLimit);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // A run ended by a quit signal leaves no core file among its files.
  struct rlimit noCore = {0, 0};
  (void)setrlimit(RLIMIT_CORE, &noCore);
  execve(argv[0], argv, envp);
  _exit(127);
}

// Makes terminal the controlling terminal of the calling process, which
// has just begun a session of its own; the open handle, or -1.
int TakeTerminal(const char* terminal) {
  int tty = open(terminal, O_RDWR);
  if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) return -1;
  return tty;
}

pid_t ForkChild(const std::string& dir, const std::string& outPath, const std::string& errPath,
                char** argv, char** envp, long long fileSizeLimit, int umask, const char* terminal) {
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (pid > 0) return pid;
  // Child: only async-signal-safe calls from here on.
  setsid();
  if (terminal != nullptr) {
    int tty = TakeTerminal(terminal);
    if (tty < 0) _exit(126);
    close(tty);
  }
  ExecInChild(dir, outPath, errPath, argv, envp, fileSizeLimit, umask);
}

// The stand-in for a job-control shell (RunOptions::asJob): it leads the
// terminal's session, starts the program in a process group of its own,
// gives that group the terminal's foreground, and waits for it. Into
// events it writes the program's process id, then 'T' for every stop and
// 'C' for every continue; it ends as the program ended, by the same
// signal or with the same status.
pid_t ForkJob(const std::string& dir, const std::string& outPath, const std::string& errPath, char** argv,
              char** envp, const char* terminal, int events) {
  pid_t leader = fork();
  if (leader < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return -1;
  }
  if (leader > 0) return leader;
  // The stand-in: only async-signal-safe calls from here on.
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  int tty = TakeTerminal(terminal);
  int go[2];
  if (tty < 0 || pipe2(go, O_CLOEXEC) != 0) _exit(126);
  pid_t job = fork();
  if (job < 0) _exit(126);
  if (job == 0) {
    setpgid(0, 0);
    close(tty);
    close(go[1]);
    // The program starts once its group holds the terminal's foreground.
    char byte;
    if (read(go[0], &byte, 1) != 1) _exit(126);
    ExecInChild(dir, outPath, errPath, argv, envp, -1, -1);
  }
  close(go[0]);
  setpgid(job, job);  // on both sides, so that the group exists whichever runs first
  if (tcsetpgrp(tty, job) != 0 || write(go[1], "g", 1) != 1) _exit(126);
  close(go[1]);
  if (write(events, &job, sizeof job) != static_cast<ssize_t>(sizeof job)) _exit(126);
  int status = 0;
  for (;;) {
    pid_t got = waitpid(job, &status, WUNTRACED | WCONTINUED);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) _exit(126);
    if (WIFSTOPPED(status) && write(events, "T", 1) != 1) _exit(126);
    if (WIFCONTINUED(status) && write(events, "C", 1) != 1) _exit(126);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
  }
  if (WIFSIGNALED(status)) {
    // No core file of the stand-in's own either.
    struct rlimit noCore = {0, 0};
    (void)setrlimit(RLIMIT_CORE, &noCore);
    kill(getpid(), WTERMSIG(status));
    _exit(128 + WTERMSIG(status));
  }
  _exit(WEXITSTATUS(status));
}

void WaitForChild(pid_t pid, RunResult& result) {
  kvrtest::ChildEnd end = kvrtest::WaitForChild(pid, WatchdogSeconds);
  if (!end.Problem.empty()) ADD_FAILURE() << end.Problem;
  if (end.TimedOut) ADD_FAILURE() << "kvrfilter did not end within " << WatchdogSeconds << " s";
  result.status = end.Status;
  result.signal = end.Signal;
}

}  // namespace

std::string MakeScratchDirectory() {
  std::string dir = kvrtest::MakeScratchDirectory("kvrfilter-e2e-");
  if (dir.empty()) ADD_FAILURE() << "no scratch directory: " << std::strerror(errno);
  return dir;
}

void RemoveDirectory(const std::string& dir) { RemoveTree(dir); }

RunResult RunFilter(const RunOptions& options) {
  RunResult result;
  std::string base = MakeScratchDirectory();
  if (base.empty()) return result;
  // The program's directory is a subdirectory, so that the captured streams
  // lie beside it and not among the files it leaves.
  std::string dir = base + "/run";
  std::string outPath = base + "/stdout";
  std::string errPath = base + "/stderr";
  if (mkdir(dir.c_str(), 0700) != 0) {
    ADD_FAILURE() << "mkdir " << dir << ": " << std::strerror(errno);
    RemoveTree(base);
    return result;
  }

  if (options.writeExchangeFile) WriteFileBytes(dir, "kvr_temp.txt", options.input);
  if (options.setup) options.setup(dir);

  std::vector<std::string> argStrings = options.command.empty() ? FilterCommand() : options.command;
  for (const std::string& a : options.args) argStrings.push_back(a);
  std::vector<std::string> envStrings = FilterEnvironment(options);
  std::vector<char*> argv = PointerArray(argStrings);
  std::vector<char*> envp = PointerArray(envStrings);

  Terminal terminal;
  if (options.withTerminal && !OpenTerminal(terminal)) {
    RemoveTree(base);
    return result;
  }
  const std::string& terminalName = terminal.Name;

  if (options.asJob) ADD_FAILURE() << "a run as a job is started with StartFilterIn";
  const bool forked = options.fileSizeLimit >= 0 || options.umask >= 0 || options.withTerminal;
  if (forked && options.standardOutput != StandardOutput::Captured)
    ADD_FAILURE() << "a run with a size limit, a umask or a terminal has its output captured";
  OutputEnd end;
  if (options.standardOutput == StandardOutput::BrokenPipe) end = BrokenPipeEnd();
  pid_t pid = forked ? ForkChild(dir, outPath, errPath, argv.data(), envp.data(), options.fileSizeLimit,
                                 options.umask, options.withTerminal ? terminalName.c_str() : nullptr)
                     : SpawnChild(dir, outPath, errPath, argv.data(), envp.data(), options.standardOutput, end);
  if (end.Handle >= 0) close(end.Handle);
  if (pid > 0) WaitForChild(pid, result);

  if (options.withTerminal) result.terminalBytes = CloseTerminal(terminal);

  if (options.standardOutput == StandardOutput::Captured) result.stdoutBytes = ReadWholeFile(outPath);
  std::string errBytes = ReadWholeFile(errPath);
  if (options.keepStandardError)
    result.stderrBytes = errBytes;
  else if (!errBytes.empty())
    ADD_FAILURE() << "kvrfilter wrote to standard error: " << Visible(errBytes);
  CollectFiles(dir, result);
  RemoveTree(base);
  return result;
}

StartedFilter StartFilterIn(const std::string& dir, const RunOptions& options) {
  StartedFilter run;
  run.Dir = dir;
  run.KeepStandardError = options.keepStandardError;
  run.Streams = MakeScratchDirectory();
  if (run.Streams.empty()) return run;
  std::vector<std::string> argStrings = options.command.empty() ? FilterCommand() : options.command;
  for (const std::string& a : options.args) argStrings.push_back(a);
  std::vector<std::string> envStrings = FilterEnvironment(options);
  std::vector<char*> argv = PointerArray(argStrings);
  std::vector<char*> envp = PointerArray(envStrings);
  if (options.withTerminal) {
    Terminal terminal;
    if (!OpenTerminal(terminal)) return run;
    run.TerminalMaster = terminal.Master;
    run.TerminalHold = terminal.Hold;
    if (options.asJob) {
      int events[2];
      if (pipe2(events, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return run;
      }
      run.Pid = ForkJob(dir, run.Streams + "/stdout", run.Streams + "/stderr", argv.data(), envp.data(),
                        terminal.Name.c_str(), events[1]);
      close(events[1]);
      run.JobEvents = events[0];
      pid_t job = -1;
      if (run.Pid > 0 && read(run.JobEvents, &job, sizeof job) == static_cast<ssize_t>(sizeof job)) run.JobPid = job;
      else ADD_FAILURE() << "the job's stand-in did not start it";
      return run;
    }
    run.Pid = ForkChild(dir, run.Streams + "/stdout", run.Streams + "/stderr", argv.data(), envp.data(), -1, -1,
                        terminal.Name.c_str());
    return run;
  }
  run.Pid = SpawnChild(dir, run.Streams + "/stdout", run.Streams + "/stderr", argv.data(), envp.data(),
                       StandardOutput::Captured, OutputEnd{});
  return run;
}

RunResult FinishFilter(const StartedFilter& run) {
  RunResult result;
  if (run.Pid > 0) WaitForChild(run.Pid, result);
  Terminal terminal;
  terminal.Master = run.TerminalMaster;
  terminal.Hold = run.TerminalHold;
  result.terminalBytes = CloseTerminal(terminal);
  if (run.JobEvents >= 0) close(run.JobEvents);
  if (run.Streams.empty()) return result;
  result.stdoutBytes = ReadWholeFile(run.Streams + "/stdout");
  std::string errBytes = ReadWholeFile(run.Streams + "/stderr");
  if (run.KeepStandardError)
    result.stderrBytes = errBytes;
  else if (!errBytes.empty())
    ADD_FAILURE() << "kvrfilter wrote to standard error: " << Visible(errBytes);
  CollectFiles(run.Dir, result);
  RemoveTree(run.Streams);
  return result;
}

char NextJobEvent(const StartedFilter& run) {
  if (run.JobEvents < 0) return 0;
  pollfd ready{run.JobEvents, POLLIN, 0};
  if (poll(&ready, 1, WatchdogSeconds * 1000) <= 0) return 0;
  char event = 0;
  return read(run.JobEvents, &event, 1) == 1 ? event : 0;
}

std::string ReadTerminal(const StartedFilter& run, size_t count) {
  std::string bytes;
  if (run.TerminalMaster < 0) return bytes;
  char chunk[256];
  pollfd ready{run.TerminalMaster, POLLIN, 0};
  // Bytes the program wrote before the event that the test waited for are
  // on their way already: a pause of 10 s without any means none is coming.
  while (bytes.size() < count && poll(&ready, 1, 10000) > 0) {
    ssize_t got = read(run.TerminalMaster, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

bool PseudoTerminalAvailable() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  bool usable = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr;
  close(master);
  return usable;
}
#endif  // _WIN32

std::vector<std::string> FilterEnvironment(const RunOptions& options) {
  std::vector<std::string> entries = options.env;
  const char* path = std::getenv("KVR_BLOCK_IO");
  bool given = false;
  for (const std::string& e : entries) given = given || e.rfind("KVR_BLOCK_IO=", 0) == 0;
  if (path != nullptr && !given) entries.push_back(std::string("KVR_BLOCK_IO=") + path);
  return entries;
}

std::vector<std::string> FilterCommand() {
  std::vector<std::string> words;
#ifdef KVR_FILTER_EMULATOR
  // A cross build's program cannot be started directly: it runs through the
  // emulator that runs the tests ("program|argument|..." words).
  for (std::string rest = KVR_FILTER_EMULATOR; !rest.empty();) {
    size_t bar = rest.find('|');
    words.push_back(rest.substr(0, bar));
    rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
  }
#endif
  words.push_back(KVR_FILTER_PATH);
  return words;
}

RunResult RunFilter(const std::string& input, const std::vector<std::string>& args) {
  RunOptions options;
  options.input = input;
  options.args = args;
  return RunFilter(options);
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

#ifndef _WIN32
void WriteFileBytes(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << "open " << path << ": " << std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << "write " << path << ": " << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

void ChangeMode(const std::string& dir, const std::string& name, unsigned mode) {
  std::string path = dir + "/" + name;
  ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0)
      << "chmod " << path << ": " << std::strerror(errno);
}
#endif  // _WIN32

bool IsReportLine(const std::string& text, int code) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", (code % 256 + 256) % 256);
  const std::string head = std::string("Runtime error ") + digits + " at ";
  // head, 4 hex digits, ':', 4 hex digits, '.', CR, LF
  if (text.size() != head.size() + 12) return false;
  if (text.compare(0, head.size(), head) != 0) return false;
  std::string location = text.substr(head.size(), 9);
  for (int i = 0; i < 9; ++i) {
    char c = location[i];
    if (i == 4) {
      if (c != ':') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  if (location == "0000:0000") return false;
  return text.compare(head.size() + 9, 3, ".\r\n") == 0;
}

std::string ExpectedOutput(const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  all.push_back("hd");
  all.insert(all.end(), lines.begin(), lines.end());
  return CrLf(all);
}

std::string R(long long whole) {
  std::string sign = whole < 0 ? "-" : " ";
  unsigned long long magnitude = whole < 0 ? 0ULL - static_cast<unsigned long long>(whole)
                                           : static_cast<unsigned long long>(whole);
  std::string digits = std::to_string(magnitude);
  int exponent = magnitude == 0 ? 0 : static_cast<int>(digits.size()) - 1;
  digits.resize(15, '0');
  char tail[16];
  std::snprintf(tail, sizeof tail, "E+%04d", exponent);
  return sign + digits.substr(0, 1) + "." + digits.substr(1) + tail;
}

void ExpectRewrite(const std::string& input, const std::vector<std::string>& lines,
                   const RunOptions& options) {
  RunOptions run = options;
  run.input = input;
  run.writeExchangeFile = true;
  RunResult r = RunFilter(run);
  EXPECT_EQ(r.status, 0) << "input: " << Visible(input) << "\nstdout: " << Visible(r.stdoutBytes);
  EXPECT_EQ(Visible(r.stdoutBytes), "");
  ASSERT_EQ(r.files.count("kvr_temp.txt"), 1u) << "input: " << Visible(input);
  EXPECT_EQ(r.files.size(), 1u) << "input: " << Visible(input);
  EXPECT_EQ(Visible(r.files["kvr_temp.txt"]), Visible(ExpectedOutput(lines)))
      << "input: " << Visible(input);
}
