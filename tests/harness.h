// Runs the built kvrfilter_test (kvrfilter with its test hooks,
// driver/test_main.cpp) in a scratch directory and collects everything it
// leaves behind.
//
// Each run gets a fresh directory (mkdtemp under $TMPDIR, else /tmp). The
// input bytes are written there as kvr_temp.txt (unless the options say
// otherwise), the setup callback may add, remove or chmod files, and the
// program runs with that directory as its working directory, standard input
// from /dev/null, standard output captured, no controlling terminal unless
// asked for (so the cursor escape has nowhere to go), and an environment holding nothing but
// the additions. Afterwards every entry of the directory is read back into
// RunResult::files and the directory is removed.
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "runtime/bytes_test_util.h"

struct RunResult {
  int status = -1;         // exit status; -1 when the program died of a signal
  int signal = 0;          // the terminating signal, or 0
  std::string stdoutBytes; // everything written to standard output
  std::string stderrBytes; // ... and to standard error (keepStandardError only)
  // Every entry left in the scratch directory, by name: a regular file maps
  // to its bytes; a directory to "<dir>".
  std::map<std::string, std::string> files;
  // What the program wrote to its controlling terminal (withTerminal only).
  std::string terminalBytes;
  // The permission bits (07777) of every entry, by name.
  std::map<std::string, unsigned> modes;
  // The owner and group of every entry, by name (POSIX).
  std::map<std::string, std::pair<unsigned, unsigned>> owners;
  // Every entry that is a symbolic link, by name: the link's text (POSIX).
  std::map<std::string, std::string> links;
};

// Where the program's standard output goes.
enum class StandardOutput {
  Captured,    // a file, read back into RunResult::stdoutBytes
  BrokenPipe,  // a pipe whose read end is already closed
  Closed,      // no handle 1 at all
};

struct RunOptions {
  std::vector<std::string> args;  // after the program name
  // The words that start the program, when not the built kvrfilter_test's
  // (FilterCommand): another build's, or another program (POSIX).
  std::vector<std::string> command;
  // "NAME=value" entries; nothing else is set, except that the test's own
  // KVR_BLOCK_IO (which block I/O path the suite runs on) is passed on
  // unless env sets it.
  std::vector<std::string> env;
  // Written as kvr_temp.txt before setup runs, unless writeExchangeFile is false.
  std::string input;
  bool writeExchangeFile = true;
  // Runs in the test process with the scratch directory's path, after the
  // exchange file is written and before the program starts.
  std::function<void(const std::string& dir)> setup;
  // When >= 0: RLIMIT_FSIZE (bytes) set in the child before exec.
  long long fileSizeLimit = -1;
  // When >= 0: the umask the program starts with (POSIX).
  int umask = -1;
  StandardOutput standardOutput = StandardOutput::Captured;
  // Give the program a pseudo-terminal as its controlling terminal (and
  // nothing else: its standard streams stay as above) and collect what
  // reaches it in RunResult::terminalBytes.
  bool withTerminal = false;
  // With withTerminal (StartFilterIn only, POSIX): start the program as a
  // job-control shell starts a job. A stand-in for the shell leads the
  // terminal's session and gives the terminal's foreground to the program,
  // in a process group of its own, then waits for it, reporting each stop
  // and continue (NextJobEvent) and ending as the program ended. Only so
  // does a stop signal stop the program: in a group that no process of its
  // session looks after, the default of a stop is to discard it.
  bool asJob = false;
  // Hand what reaches standard error back in RunResult::stderrBytes; else
  // any of it fails the test.
  bool keepStandardError = false;
};

RunResult RunFilter(const RunOptions& options);

#ifndef _WIN32
// Runs that share one directory. StartFilterIn starts the program in dir,
// which must exist and is left as it is (nothing written into it, nothing
// removed), with the options' arguments, environment and terminal, and returns at
// once; FinishFilter waits for it (killing it after the watchdog's time)
// and collects what RunFilter collects, dir's entries included. Pid is -1
// when the start failed (the test has failed then too).
struct StartedFilter {
  int Pid = -1;
  std::string Dir;
  std::string Streams;  // a scratch directory of its own for stdout and stderr
  int TerminalMaster = -1;  // withTerminal: the test's side of the run's terminal
  int TerminalHold = -1;    // ... and the program's side, held open
  int JobPid = -1;          // asJob: the program's own process (Pid is the shell's stand-in)
  int JobEvents = -1;       // asJob: what the stand-in reports, read by NextJobEvent
  bool KeepStandardError = false;  // the options' keepStandardError
};
StartedFilter StartFilterIn(const std::string& dir, const RunOptions& options);
RunResult FinishFilter(const StartedFilter& run);
// asJob: the next change of the program that the stand-in saw, 'T' stopped
// or 'C' continued, waiting for it; 0 once the program has ended.
char NextJobEvent(const StartedFilter& run);
// withTerminal: what has reached the terminal, waiting until it is at least
// count bytes or nothing more comes. The bytes read here are not in
// FinishFilter's terminalBytes, which hold the rest.
std::string ReadTerminal(const StartedFilter& run, size_t count);
// A fresh scratch directory (mkdtemp under $TMPDIR, else /tmp); empty with a
// test failure when none can be made. RemoveDirectory removes one with all
// it holds.
std::string MakeScratchDirectory();
void RemoveDirectory(const std::string& dir);
#endif

// The words that start the built program: the emulator's (for a cross build)
// and then the program's path.
std::vector<std::string> FilterCommand();
// The environment a run is given: options.env, and the test's KVR_BLOCK_IO.
std::vector<std::string> FilterEnvironment(const RunOptions& options);

// True when this machine can give a run a pseudo-terminal (withTerminal).
bool PseudoTerminalAvailable();

// The common case: input bytes as kvr_temp.txt, optional arguments.
RunResult RunFilter(const std::string& input, const std::vector<std::string>& args = {});

// Helpers for building fixtures and checking results.

// Joins lines, each followed by CR LF.
std::string CrLf(const std::vector<std::string>& lines);

// Writes bytes to dir/name (test-side setup); fails the test on error.
void WriteFileBytes(const std::string& dir, const std::string& name, const std::string& bytes);
// chmod dir/name to mode; fails the test on error.
void ChangeMode(const std::string& dir, const std::string& name, unsigned mode);

// True when text is exactly one report line for code:
// "Runtime error NNN at XXXX:XXXX." CR LF, NNN the three-digit code and the
// location four upper-case hex digits, a colon and four more, not 0000:0000.
bool IsReportLine(const std::string& text, int code);

// Printable form of bytes for failure messages.
using kvrtest::Visible;

// The output a normal run gives for the given written lines: "hd" and the
// lines, each ended by CR LF.
std::string ExpectedOutput(const std::vector<std::string>& lines);

// The 23-character written form of a whole number of at most 15 digits,
// e.g. R(-12) is "-1.20000000000000E+0001". Values that are not whole are
// spelled out in the tables themselves.
std::string R(long long whole);

// Runs the filter on input (with the arguments and environment of options,
// if given) and expects a normal end: status 0, nothing on standard output,
// and kvr_temp.txt alone left, holding "hd" and lines.
void ExpectRewrite(const std::string& input, const std::vector<std::string>& lines,
                   const RunOptions& options = RunOptions{});
