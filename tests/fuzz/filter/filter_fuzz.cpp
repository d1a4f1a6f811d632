// libFuzzer target: the whole filter pass, run inside this process, on
// arbitrary exchange-file bytes, an arbitrary command tail, either
// arithmetic, a choice of files already in the directory and, in builds
// with the fault-injection point, one failing system call.
//
// Input layout (missing bytes read as 0):
//   byte 0  bit 0: the arithmetic ("87=Y" when set, "87=N" when clear);
//           bits 1-3: the directory set-up (SetUps below); bit 4: inject a
//           fault (fault-injection builds only); bit 5: the block I/O path
//           (every block on the writer when set, every block on the work
//           one at a time when clear: runtime/forced_paths.h)
//   byte 1  the fault: bits 3-7 give n (1..32); bits 0-2 the kind: 0..6 the
//           n-th call of one file service (FaultCalls) fails with a code of
//           the program's, 7 the n-th system call of any kind fails with an
//           errno value
//   byte 2  the code (FaultCodes) or the errno value (FaultErrors), taken
//           modulo their count
//   byte 3  n, the length of the command tail
//   then    n bytes of command tail (a 0 byte separates two arguments), and
//           the rest is the exchange file "kvr_temp.txt"
//
// Every run must end through the program's own stop with status 0 or one
// of the codes a stop can have, with the report line exactly when the
// status is an error code, leaving no handle open beyond the two text files
// a stop leaves, and leaving the host's data safe: the original exchange
// file byte for byte in the backup "kvr_temp.$$$", or still in place when
// the stop came before the rotation, or the complete output in
// "kvr_temp.txt" after a normal end with the backup gone; never neither.
// A faulty run goes between two runs of its clean twin (the same input
// without the fault): the twin ends alike both times, so the fault leaves
// no state behind that changes a later run, and the faulty run's new file
// is a prefix of the twin's complete output, or the same after a normal
// end. A violation traps, and libFuzzer keeps the input.
//
// The program's stops come back here through tests/fuzz/fuzz_hook.h. Each run
// starts from the program's initial state: ResetProgramState puts every
// process-wide variable back as a new process would have it. The runs take
// place in a scratch directory (under /dev/shm where there is one), which is the
// current directory only while the program runs, so that libFuzzer's own
// relative paths keep their meaning; its artifacts should still be given
// an absolute -artifact_prefix, since a crash inside the program happens
// in the scratch directory.
#include <dirent.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "driver/filter.h"
#include "driver/filter_test_util.h"
#include "exchange/rotation.h"
#include "runtime/error_stop.h"
#include "runtime/forced_paths.h"
#include "runtime/platform/fault_injection.h"
#include "tests/fuzz/fuzz_hook.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/files.h"
#include "runtime/text_file.h"

extern char** environ;

namespace {

// ------------------------------------------------------------ the checks

const char FuzzTargetName[] = "filter_fuzz";

bool IsStopCode(int status) {
  switch (status) {
    case 2: case 3: case 4: case 5: case 6: case 17:
    case 200: case 205: case 207:
      return true;
    default:
      return (status >= 101 && status <= 105) || (status >= 150 && status <= 162);
  }
}

// ------------------------------------------------------------ the set-up

enum class Entry { Missing, File, ReadOnlyFile, Directory };

struct SetUp {
  Entry Exchange;   // what "kvr_temp.txt" is before the run (File: the input)
  Entry Backup;     // what "kvr_temp.$$$" is (File: the stale bytes below)
};

const SetUp SetUps[8] = {
    {Entry::File, Entry::Missing},      {Entry::File, Entry::File},
    {Entry::File, Entry::ReadOnlyFile}, {Entry::File, Entry::Directory},
    {Entry::ReadOnlyFile, Entry::Missing}, {Entry::Missing, Entry::File},
    {Entry::Directory, Entry::Missing}, {Entry::File, Entry::Missing},
};

const std::string StaleBackup = "stale backup\r\n";

#ifdef KVR_FAULT_INJECTION
const int FaultCodes[] = {2, 3, 4, 5, 6, 17, 101, 150, 151, 152, 153, 154, 155,
                          156, 157, 158, 159, 160, 161, 162};
// The errno names of the fault point's system-call form ("short": a read
// or write moves half the bytes asked for).
const char* const FaultErrors[] = {"EIO",    "ENOSPC", "EFBIG",  "EACCES", "ENOENT", "EINTR",
                                   "EBADF",  "EMFILE", "EROFS",  "EXDEV",  "EEXIST", "ENOTDIR",
                                   "EISDIR", "EINVAL", "ENOSYS", "EPERM",  "short"};
#endif

struct Run {
  bool Hardware;
  bool Writes;     // every block on the writer (else every block on the work, one at a time)
  SetUp Layout;
  bool Faulty;
  char FaultEntry[48];      // "KVR_FAULT_SERVICE=<service>:<n>:<code>" or "KVR_FAULT_CALLS=<n>:<error>"
  std::string Tail;         // arguments separated by 0 bytes
  std::string Input;        // the exchange file
};

// What one run left behind.
struct Outcome {
  int Status;
  std::string Report;
  Entry Exchange, Backup;
  std::string ExchangeBytes, BackupBytes;
  // The rotation reached the creation of the new "kvr_temp.txt": what that
  // name holds is the program's output, not the host's file.
  bool NewFileMade;
};

std::string ReadAll(int fd) {
  std::string bytes;
  char chunk[4096];
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
    at += got;
  }
  return bytes;
}

// The scratch directory, and the directory the fuzzer was started in, which
// stays the current one outside the runs so that libFuzzer's own relative
// paths keep their meaning.
int ScratchDescriptor = -1;
int StartDescriptor = -1;

void WriteFile(const char* name, const std::string& bytes, unsigned mode) {
  int fd = openat(ScratchDescriptor, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  FUZZ_CHECK(fd >= 0, "cannot create %s in the scratch directory", name);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    FUZZ_CHECK(n > 0, "cannot write %s", name);
    done += static_cast<size_t>(n);
  }
  close(fd);
  if (mode != 0644) fchmodat(ScratchDescriptor, name, mode, 0);
}

void Place(const char* name, Entry entry, const std::string& bytes) {
  switch (entry) {
    case Entry::Missing: break;
    case Entry::File: WriteFile(name, bytes, 0644); break;
    case Entry::ReadOnlyFile: WriteFile(name, bytes, 0444); break;
    case Entry::Directory: mkdirat(ScratchDescriptor, name, 0755); break;
  }
}

Entry Look(const char* name, std::string& bytes) {
  bytes.clear();
  struct stat st;
  if (fstatat(ScratchDescriptor, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Entry::Missing;
  if (S_ISDIR(st.st_mode)) return Entry::Directory;
  FUZZ_CHECK(S_ISREG(st.st_mode), "%s is neither file nor directory", name);
  int fd = openat(ScratchDescriptor, name, O_RDONLY);
  FUZZ_CHECK(fd >= 0, "cannot read back %s", name);
  bytes = ReadAll(fd);
  close(fd);
  return (st.st_mode & 0222) == 0 ? Entry::ReadOnlyFile : Entry::File;
}

void Remove(const char* name) {
  struct stat st;
  if (fstatat(ScratchDescriptor, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  unlinkat(ScratchDescriptor, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

// Nothing but the two names may be left in the scratch directory.
void CheckNoOtherEntries() {
  DIR* d = fdopendir(dup(ScratchDescriptor));
  FUZZ_CHECK(d != nullptr, "cannot list the scratch directory");
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
    FUZZ_CHECK(std::strcmp(n, ExchangeFileName) == 0 || std::strcmp(n, BackupFileName) == 0,
               "the run left \"%s\"", n);
  }
  closedir(d);
}

// The lowest free descriptor: a run must give back every one it took,
// except the two files a stop leaves open, which the target closes.
int LowestFreeDescriptor() {
  int fd = open("/dev/null", O_RDONLY);
  FUZZ_CHECK(fd >= 0, "no descriptor left");
  close(fd);
  return fd;
}

// ------------------------------------------------------------ one run

int ReportDescriptor = -1;    // standard output goes here during the runs
sigjmp_buf StopJump;
char* RunEnvironment[4];
char HardwareEntry[] = "87=Y";
char SoftwareEntry[] = "87=N";
char ProgramName[] = "kvrfilter";
char TailBuffer[300];
char* RunArguments[160];
char DivideFaultPair[12];  // "SSSS:OOOO" of the division fault's site

// A stop leaves InputFile and OutputFile open on purpose; the operating
// system would release them when the process ends.
void ReleaseOpenFiles() {
  for (TextFile* f : {&InputFile, &OutputFile}) {
    if ((f->State == FileState::Reading || f->State == FileState::Writing) && f->Handle > 2)
      close(static_cast<int>(f->Handle));
  }
}

int RunOnce(const Run& run, Outcome& outcome) {
  Remove(ExchangeFileName);
  Remove(BackupFileName);
  Place(ExchangeFileName, run.Layout.Exchange, run.Input);
  Place(BackupFileName, run.Layout.Backup, StaleBackup);
  ftruncate(ReportDescriptor, 0);
  lseek(ReportDescriptor, 0, SEEK_SET);

  // Arguments: the program name, then the tail split at its 0 bytes.
  size_t tailLength = run.Tail.size() < sizeof TailBuffer - 1 ? run.Tail.size() : sizeof TailBuffer - 1;
  std::memcpy(TailBuffer, run.Tail.data(), tailLength);
  TailBuffer[tailLength] = 0;
  int argc = 0;
  RunArguments[argc++] = ProgramName;
  RunArguments[argc++] = TailBuffer;
  for (size_t i = 0; i < tailLength && argc < 159; ++i)
    if (TailBuffer[i] == 0) RunArguments[argc++] = TailBuffer + i + 1;
  RunArguments[argc] = nullptr;

  int environmentCount = 0;
  RunEnvironment[environmentCount++] = run.Hardware ? HardwareEntry : SoftwareEntry;
  if (run.Faulty) RunEnvironment[environmentCount++] = const_cast<char*>(run.FaultEntry);
  RunEnvironment[environmentCount] = nullptr;

  const int freeBefore = LowestFreeDescriptor();
  ResetProgramState();
  ForceBlockPath(run.Writes ? "writes" : "sequential");
  char** savedEnvironment = environ;
  // Only the run itself has the scratch directory as its current one.
  int jumped = sigsetjmp(StopJump, 1);
  if (jumped == 0) {
    FUZZ_CHECK(fchdir(ScratchDescriptor) == 0, "cannot enter the scratch directory");
    environ = RunEnvironment;
    FuzzStopTarget = &StopJump;
    FilterMain(argc, RunArguments);
  }
  environ = savedEnvironment;
  FUZZ_CHECK(fchdir(StartDescriptor) == 0, "cannot leave the scratch directory");
  FUZZ_CHECK(FuzzStopTarget == nullptr, "the run ended without a stop");
  const int status = jumped - 1;
  outcome.NewFileMade = OutputFile.State != FileState::Unbound;
  ReleaseOpenFiles();
  FUZZ_CHECK(LowestFreeDescriptor() == freeBefore, "a handle was left open (lowest free %d, was %d)",
             LowestFreeDescriptor(), freeBefore);

  outcome.Status = status;
  outcome.Report = ReadAll(ReportDescriptor);
  outcome.Exchange = Look(ExchangeFileName, outcome.ExchangeBytes);
  outcome.Backup = Look(BackupFileName, outcome.BackupBytes);
  CheckNoOtherEntries();
  return status;
}

// ------------------------------------------------------------ the verdict

bool IsReportFor(const std::string& report, int status) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", status);
  const size_t n = std::strlen(head);
  if (report.size() != n + 12 || report.compare(0, n, head) != 0) return false;
  for (size_t i = n; i < n + 9; ++i) {
    char c = report[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (i == n + 4 ? c != ':' : !hex) return false;
  }
  return report.compare(n, 9, "0000:0000") != 0 && report.compare(n + 9, 3, ".\r\n") == 0;
}

bool IsRealField(const std::string& s, size_t at) {
  if (at + 23 > s.size()) return false;
  const char* f = s.data() + at;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (f[0] != ' ' && f[0] != '-') return false;
  if (!digit(f[1]) || f[2] != '.') return false;
  for (int i = 3; i < 17; ++i)
    if (!digit(f[i])) return false;
  if (f[17] != 'E' || (f[18] != '+' && f[18] != '-')) return false;
  for (int i = 19; i < 23; ++i)
    if (!digit(f[i])) return false;
  return true;
}

// count fields of 23 characters from at, the first directly there, each
// further one after a blank.
bool AreRealFields(const std::string& s, size_t at, int count, size_t* end) {
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      if (at >= s.size() || s[at] != ' ') return false;
      ++at;
    }
    if (!IsRealField(s, at)) return false;
    at += 23;
  }
  *end = at;
  return true;
}

bool StartsWith(const std::string& line, const char* keyword) {
  return line.compare(0, std::strlen(keyword), keyword) == 0;
}

// The shape of one written line (without its line end): a keyword of a
// written record and exactly the fields of its kind.
bool IsWrittenLine(const std::string& line) {
  size_t end = 0;
  auto exactly = [&](size_t at, int count) { return AreRealFields(line, at, count, &end) && end == line.size(); };
  auto blankFields = [&](size_t at, int count) {
    for (int i = 0; i < count; ++i, at += 24)
      if (at >= line.size() || line[at] != ' ' || !IsRealField(line, at + 1)) return false;
    return at == line.size();
  };
  if (StartsWith(line, "hk")) return blankFields(2, 1);
  if (StartsWith(line, "hs")) return blankFields(2, 16);
  if (StartsWith(line, "hcw") || StartsWith(line, "hch") || StartsWith(line, "hcd")) return blankFields(3, 10);
  if (StartsWith(line, "lg") || StartsWith(line, "ly"))
    return line.size() == 3 && ((line[2] >= '0' && line[2] <= '9') || (line[2] >= 'a' && line[2] <= 'f'));
  if (StartsWith(line, "lt") || StartsWith(line, "lc") || StartsWith(line, "pn") || StartsWith(line, "cn"))
    return line.size() == 3 ? (line[2] >= '0' && line[2] <= '9')
                            : line.size() == 4 && line[2] == '1' && line[3] >= '0' && line[3] <= '5';
  if (StartsWith(line, "ci")) return exactly(2, 3) || exactly(2, 7);
  if (StartsWith(line, "pt")) return exactly(2, 2);
  static const char* const textKeywords[] = {"ch", "cv", "cs", "cr", "co", "cp", "ct", "ck", "cz", "c2"};
  for (const char* k : textKeywords) {
    if (StartsWith(line, k))
      return AreRealFields(line, 2, 4, &end) && line.compare(end, 2, " \"") == 0;
  }
  return exactly(0, 4);
}

// Checks the output of a normal end on its own: "hd" first, every line of
// a written form, and no more lines than the input had.
void CheckCompleteOutput(const std::string& output, const std::string& input) {
  FUZZ_CHECK(output.compare(0, 4, "hd\r\n") == 0, "the output does not begin with hd CR LF");
  size_t inputLines = 1;
  for (char c : input) {
    if (c == 0x1A) break;
    if (c == '\r') ++inputLines;
  }
  size_t lines = 0;
  size_t at = 4;
  while (at < output.size()) {
    size_t cr = output.find('\r', at);
    FUZZ_CHECK(cr != std::string::npos && cr + 1 < output.size() && output[cr + 1] == '\n',
               "a written line does not end with CR LF");
    std::string line = output.substr(at, cr - at);
    FUZZ_CHECK(IsWrittenLine(line), "not a written line: %s", line.substr(0, 80).c_str());
    ++lines;
    at = cr + 2;
  }
  FUZZ_CHECK(lines <= inputLines, "%zu lines written for %zu read", lines, inputLines);
}

// The host's data is safe: the complete output after a normal end, else the
// input still in one of the two names.
void CheckDataSafe(const Run& run, const Outcome& o) {
  const bool hadExchange = run.Layout.Exchange == Entry::File || run.Layout.Exchange == Entry::ReadOnlyFile;
  if (o.Status == 0) {
    FUZZ_CHECK(hadExchange, "a normal end without a usable exchange file");
    FUZZ_CHECK(o.Backup == Entry::Missing, "a normal end left the backup");
    FUZZ_CHECK(o.Exchange == Entry::File, "a normal end without a new exchange file");
    CheckCompleteOutput(o.ExchangeBytes, run.Input);
    return;
  }
  const bool inBackup = o.Backup == Entry::File && o.BackupBytes == run.Input &&
                        run.Layout.Exchange == Entry::File;
  const bool inPlace = o.Exchange == run.Layout.Exchange &&
                       (!hadExchange || o.ExchangeBytes == run.Input);
  FUZZ_CHECK(inBackup || inPlace, "status %d: the input is neither in the backup nor in place", o.Status);
  if (o.NewFileMade && o.Exchange == Entry::File) {
    // What reached the new file is a prefix of the output, so it begins
    // as the output does.
    const std::string& written = o.ExchangeBytes;
    FUZZ_CHECK(written.compare(0, 4, std::string("hd\r\n").substr(0, written.size())) == 0,
               "the new file does not begin as the output does");
  }
  if (!inBackup) {
    // Before the rotation: a stale backup is as it was, or erased by the
    // rotation's first step.
    const bool staleKept = o.Backup == run.Layout.Backup &&
                           (run.Layout.Backup == Entry::Missing || run.Layout.Backup == Entry::Directory ||
                            o.BackupBytes == StaleBackup);
    FUZZ_CHECK(staleKept || o.Backup == Entry::Missing, "the stale backup was changed");
  }
}

void CheckOutcome(const Run& run, const Outcome& o) {
  FUZZ_CHECK(o.Status == 0 || o.Status == 255 || IsStopCode(o.Status), "status %d", o.Status);
  if (o.Status == 0 || o.Status == 255) {
    FUZZ_CHECK(o.Report.empty(), "status %d with a report", o.Status);
  } else {
    FUZZ_CHECK(IsReportFor(o.Report, o.Status), "status %d, report \"%s\"", o.Status, o.Report.c_str());
  }
  // A processor division fault reports its own site: the program itself
  // never divides an integer by zero.
  if (o.Status == 200) FUZZ_CHECK(o.Report.compare(21, 9, DivideFaultPair) != 0, "a processor division fault");
  CheckDataSafe(run, o);
  if (!run.Faulty) {
    const Entry e = run.Layout.Exchange;
    if (e != Entry::File) FUZZ_CHECK(o.Status == 105, "status %d without a usable exchange file", o.Status);
    if (e == Entry::File && run.Layout.Backup == Entry::ReadOnlyFile)
      FUZZ_CHECK(o.Status == 5, "status %d with a read-only backup", o.Status);
    if (e == Entry::File && run.Layout.Backup == Entry::Directory)
      FUZZ_CHECK(o.Status == 5, "status %d with a directory as the backup", o.Status);
  }
}

// Runs and checks one run on its own. A user break can only come from
// outside: it is passed on to the fuzzer.
void RunChecked(const Run& run, Outcome& outcome) {
  RunOnce(run, outcome);
  if (outcome.Status == 255) raise(SIGINT);
  CheckOutcome(run, outcome);
}

// Every run starts from a new process's state, so a run without a fault
// ends alike after a faulty one as before it: the same status and report
// line, and the same entries and bytes under both names. What differs is
// state the faulty run left behind.
void CheckSameEnd(const Outcome& before, const Outcome& after) {
  FUZZ_CHECK(after.Status == before.Status, "the run without the fault ended with status %d after the "
             "faulty run, %d before it", after.Status, before.Status);
  FUZZ_CHECK(after.Report == before.Report, "the run without the fault reported \"%s\" after the faulty "
             "run, \"%s\" before it", after.Report.c_str(), before.Report.c_str());
  FUZZ_CHECK(after.Exchange == before.Exchange && after.ExchangeBytes == before.ExchangeBytes &&
                 after.Backup == before.Backup && after.BackupBytes == before.BackupBytes,
             "the run without the fault left other files after the faulty run than before it");
}

// A run with a fault against the same run without it: a normal end gives
// the same file, and a stop leaves a prefix of the complete output.
void CompareWithFaultFree(const Outcome& o, const Outcome& c) {
  if (o.Status == 0) {
    FUZZ_CHECK(c.Status == 0 && c.ExchangeBytes == o.ExchangeBytes, "the fault changed a completed output");
  } else if (c.Status == 0 && o.NewFileMade && o.Exchange == Entry::File) {
    FUZZ_CHECK(c.ExchangeBytes.compare(0, o.ExchangeBytes.size(), o.ExchangeBytes) == 0 &&
                   o.ExchangeBytes.size() <= c.ExchangeBytes.size(),
               "status %d: the new file is not a prefix of the complete output", o.Status);
  }
}

Run Decode(const uint8_t* data, size_t size) {
  auto byte = [&](size_t i) -> uint8_t { return i < size ? data[i] : 0; };
  Run run;
  const uint8_t options = byte(0);
  run.Hardware = (options & 1) != 0;
  run.Writes = (options & 0x20) != 0;
  run.Layout = SetUps[(options >> 1) & 7];
  run.Faulty = false;
  run.FaultEntry[0] = 0;
#ifdef KVR_FAULT_INJECTION
  if ((options & 0x10) != 0) {
    run.Faulty = true;
    const int call = byte(1) & 7;
    const int which = (byte(1) >> 3) + 1;
    if (call < FileServiceCount) {
      const int code = FaultCodes[byte(2) % (sizeof FaultCodes / sizeof FaultCodes[0])];
      std::snprintf(run.FaultEntry, sizeof run.FaultEntry, "KVR_FAULT_SERVICE=%s:%d:%d", FaultServiceNames[call], which,
                    code);
    } else {
      const char* error = FaultErrors[byte(2) % (sizeof FaultErrors / sizeof FaultErrors[0])];
      std::snprintf(run.FaultEntry, sizeof run.FaultEntry, "KVR_FAULT_CALLS=%d:%s", which, error);
    }
  }
#endif
  size_t at = size < 4 ? size : 4;
  size_t tail = byte(3);
  if (tail > size - at) tail = size - at;
  run.Tail.assign(reinterpret_cast<const char*>(data + at), tail);
  at += tail;
  run.Input.assign(reinterpret_cast<const char*>(data + at), size - at);
  return run;
}

char ScratchDirectory[256];

void RemoveScratchDirectory() { kvrtest::RemoveTree(ScratchDirectory); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  struct stat st;
  const char* root = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : nullptr;
  if (root == nullptr) root = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp";
  std::snprintf(ScratchDirectory, sizeof ScratchDirectory, "%s",
                kvrtest::MakeScratchDirectoryIn(root, "kvrfilter-fuzz-").c_str());
  if (ScratchDirectory[0] == 0 ||
      (ScratchDescriptor = open(ScratchDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0 ||
      (StartDescriptor = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) < 0) {
    std::perror("filter_fuzz: scratch directory");
    std::exit(1);
  }
  std::atexit(RemoveScratchDirectory);
  // The report lines go to a memory file instead of the terminal, where
  // each run's can be read back.
  ReportIntoMemoryFile("filter_fuzz");
  ReportDescriptor = 1;
#ifdef KVR_FAULT_INJECTION
  InstallFaultPoint();
#endif
  InstallFuzzHooks();
  int tty = open("/dev/tty", O_WRONLY | O_NOCTTY);
  if (tty >= 0) {
    close(tty);
    std::fprintf(stderr, "filter_fuzz: every run will hide the terminal's cursor; run it under setsid -w\n");
  }
  const ErrorLocation divideFault = LocationOf(CallSite::DivisionFault);
  std::snprintf(DivideFaultPair, sizeof DivideFaultPair, "%04X:%04X", divideFault.Segment, divideFault.Offset);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Run run = Decode(data, size);
  Outcome outcome;
  if (!run.Faulty) {
    RunChecked(run, outcome);
    return 0;
  }
  // The faulty run between two runs of its clean twin.
  Run clean = run;
  clean.Faulty = false;
  Outcome before, after;
  RunChecked(clean, before);
  RunChecked(run, outcome);
  RunChecked(clean, after);
  CheckSameEnd(before, after);
  CompareWithFaultFree(outcome, after);
  return 0;
}
