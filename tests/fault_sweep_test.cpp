// Every failure point of a run. The filter runs once without a fault and
// logs its system calls (KVR_FAULT_LOG); then once for every call of that
// log and every error that call can meet, that call alone failing
// (KVR_FAULT_CALLS=<n>:<error>). Each run must end as that failure at that moment
// must end it: with the code the error maps to and its report line, or
// normally where the call's failure is harmless by design; with the files a
// stop at that moment leaves (the drawing intact in the exchange file or in
// the backup, the new exchange file a prefix of the complete output); never
// hanging, and with no handle of its own left open at a normal end.
//
// Only the fault-injection build (KVR_FAULT_INJECTION, scripts/fault-sweep)
// has the fault point; elsewhere the sweep is skipped.
#include <gtest/gtest.h>

#ifndef KVR_FAULT_INJECTION

TEST(FaultSweep, NeedsTheFaultInjectionBuild) {
  GTEST_SKIP() << "built without KVR_FAULT_INJECTION; scripts/fault-sweep builds and runs the sweep";
}

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/posix.h"
#include "runtime/platform/system_calls.h"
#include "tests/call_log.h"
#include "tests/crash_states.h"
#include "tests/harness.h"
#include "tests/support/files.h"

namespace {

const std::string Exchange = "kvr_temp.txt";
const std::string Backup = "kvr_temp.$$$";
const std::string StaleBackup = "stale backup\r\n";
constexpr int BlockSize = 128;

// ------------------------------------------------------------------ the log

// The handles a run leaves open, but for the directory's: the lock is held
// to the very end of the process, and the end releases it.
std::set<int> OpenBeyondTheLock(const CallLog& log) {
  std::set<int> open = log.OpenAtExit;
  for (const LoggedCall& call : log.Calls)
    if (call.Kind == SystemCallOpen && !call.Arguments.empty() && call.Arguments[0] == "." && call.Result >= 0)
      open.erase(static_cast<int>(call.Result));
  return open;
}

// A call without its handle numbers, which depend on what the process
// happened to inherit: two runs that take the same path have the same shapes.
std::string Shape(const LoggedCall& call) {
  std::string shape = NameOf(call.Kind);
  for (size_t i = TakesHandle(call.Kind) ? 1 : 0; i < call.Arguments.size(); ++i) shape += " " + call.Arguments[i];
  if (call.Result < 0)
    shape += " = " + call.Error;
  else
    shape += call.Kind == SystemCallOpen ? " = handle" : " = " + std::to_string(call.Result);
  return shape;
}

// ------------------------------------------------------------------ roles

// What a call does for the run, read off the clean run's log.
enum class Role {
  Cursor,          // the terminal the cursor is stopped on
  OpenDirectory,   // the current directory opened for its lock
  Lock,            // the lock taken on it
  SyncDirectory,   // the directory's entries made durable
  ProbeExchange,   // existence test of the exchange file
  ProbeBackup,     // existence test of a backup left over
  EraseStale,      // erasing that backup
  Rename,          // exchange file to backup
  RenameLink,      // the same by a second link ...
  RenameUnlink,    // ... and the removal of the old name
  OpenBackup,      // the backup opened for reading
  ModelQuery,      // the backup's permission bits and owner looked at
  Create,          // the new exchange file created
  TakeOwner,       // the new exchange file given the backup's owner and group
  TakeMode,        // ... and its permission bits
  DeviceQuery,     // is the new exchange file a character device?
  Read,            // a block of the backup
  Write,           // a block of the new exchange file
  CloseInput,
  Fsync,           // the new exchange file made durable at its close
  CloseOutput,
  EraseBackup,     // the backup erased after a complete run
};

const char* RoleName(Role role) {
  switch (role) {
    case Role::Cursor: return "cursor";
    case Role::OpenDirectory: return "open of the directory";
    case Role::Lock: return "lock of the directory";
    case Role::SyncDirectory: return "fsync of the directory";
    case Role::ProbeExchange: return "probe of the exchange file";
    case Role::ProbeBackup: return "probe of the backup";
    case Role::EraseStale: return "erase of the stale backup";
    case Role::Rename: return "rename";
    case Role::RenameLink: return "rename by link";
    case Role::RenameUnlink: return "rename: removal of the old name";
    case Role::OpenBackup: return "open of the backup";
    case Role::ModelQuery: return "query of the backup's bits and owner";
    case Role::Create: return "create";
    case Role::TakeOwner: return "create: the backup's owner";
    case Role::TakeMode: return "create: the backup's bits";
    case Role::DeviceQuery: return "device query";
    case Role::Read: return "block read";
    case Role::Write: return "block write";
    case Role::CloseInput: return "close of the backup";
    case Role::Fsync: return "fsync of the new exchange file";
    case Role::CloseOutput: return "close of the new exchange file";
    case Role::EraseBackup: return "erase of the backup";
  }
  return "?";
}

// The role of a call on a handle, from the role of the open that gave the
// handle; false when it fits none. looked: the handle had its fstat already.
bool RoleOnHandle(const LoggedCall& call, Role opened, bool looked, Role& role) {
  const SystemCallKind k = call.Kind;
  if (opened == Role::OpenBackup) {
    if (k == SystemCallFstat) role = looked ? Role::ModelQuery : Role::OpenBackup;
    else if (k == SystemCallRead) role = Role::Read;
    else if (k == SystemCallClose) role = Role::CloseInput;
    else return false;
  } else if (opened == Role::Create) {
    if (k == SystemCallFstat) role = Role::DeviceQuery;
    else if (k == SystemCallFchown) role = Role::TakeOwner;
    else if (k == SystemCallFchmod) role = Role::TakeMode;
    else if (k == SystemCallWrite) role = Role::Write;
    else if (k == SystemCallFsync) role = Role::Fsync;
    else if (k == SystemCallClose) role = Role::CloseOutput;
    else return false;
  } else if (opened == Role::OpenDirectory) {
    if (k == SystemCallFlock) role = Role::Lock;
    else if (k == SystemCallFsync) role = Role::SyncDirectory;
    else return false;
  } else {
    role = opened;  // a probe's or the terminal's own calls
  }
  return true;
}

// The role of every call of a clean run; false with a message for a call
// that fits none (a call the sweep does not know how to judge).
bool ClassifyCalls(const CallLog& log, std::vector<Role>& roles, std::string& problem) {
  std::map<int, Role> handleRoles;
  std::set<int> looked;  // handles that had an fstat
  bool backupOpened = false, backupClosed = false;
  for (const LoggedCall& call : log.Calls) {
    const std::string name = call.Arguments.empty() ? "" : call.Arguments[0];
    const std::string flags = call.Arguments.size() > 1 ? call.Arguments[1] : "";
    bool known = true;
    Role role = Role::Cursor;
    if (call.Kind == SystemCallOpen) {
      if (name == "/dev/tty") {
        role = Role::Cursor;
      } else if (name == "." && flags == "rdonly") {
        role = Role::OpenDirectory;
      } else if (flags == "rdwr") {
        role = name == Exchange ? Role::ProbeExchange : Role::ProbeBackup;
      } else if (flags == "rdonly" && name == Backup) {
        role = Role::OpenBackup;
        backupOpened = true;
      } else if (flags == "wronly+creat+excl" && name == Exchange) {
        role = Role::Create;
      } else {
        known = false;
      }
      if (known && call.Result >= 0) handleRoles[static_cast<int>(call.Result)] = role;
    } else if (TakesHandle(call.Kind)) {
      auto opened = handleRoles.find(HandleOf(call));
      known = opened != handleRoles.end() &&
              RoleOnHandle(call, opened->second, looked.count(HandleOf(call)) != 0, role);
      if (call.Kind == SystemCallFstat) looked.insert(HandleOf(call));
      if (role == Role::CloseInput) backupClosed = true;
      if (call.Kind == SystemCallClose) {
        handleRoles.erase(HandleOf(call));
        looked.erase(HandleOf(call));
      }
    } else if (call.Kind == SystemCallRename) {
      role = Role::Rename;
    } else if (call.Kind == SystemCallLink) {
      role = Role::RenameLink;
    } else if ((call.Kind == SystemCallUnlink || call.Kind == SystemCallLstat) && name == Exchange) {
      role = Role::RenameUnlink;
    } else if ((call.Kind == SystemCallUnlink || call.Kind == SystemCallLstat) && name == Backup) {
      role = !backupOpened ? Role::EraseStale : Role::EraseBackup;
      known = !backupOpened || backupClosed;
    } else {
      known = false;
    }
    if (!known) {
      problem = "a call the sweep cannot place: " + Describe(call);
      return false;
    }
    roles.push_back(role);
  }
  return true;
}

// The errors each kind of call can meet. EINTR is among them everywhere:
// it must be retried and change nothing. "short" is a read or write that
// moves half the bytes; "short+ENOSPC" a short write followed by a full disk
// on the write of the rest.
std::vector<std::string> ErrorsOf(const LoggedCall& call, Role role) {
  const SystemCallKind k = call.Kind;
  if (k == SystemCallOpen) {
    if (role == Role::Create) return {"EACCES", "ENOSPC", "EDQUOT", "EROFS", "EIO", "EMFILE", "EEXIST", "EINTR"};
    return {"ENOENT", "EACCES", "EMFILE", "EIO", "EROFS", "EINTR"};
  }
  if (k == SystemCallRead) return {"EIO", "short", "EINTR"};
  if (k == SystemCallWrite) return {"ENOSPC", "EFBIG", "EDQUOT", "EIO", "short", "short+ENOSPC", "EINTR"};
  if (k == SystemCallClose) return {"EIO", "ENOSPC", "EINTR"};
  if (k == SystemCallFsync && role == Role::SyncDirectory) return {"EIO", "ENOSPC", "EINVAL", "EOPNOTSUPP", "EINTR"};
  if (k == SystemCallFsync) return {"EIO", "ENOSPC", "EDQUOT", "EINTR"};
  // EAGAIN: another run holds the lock; the others: a file system without locks.
  if (k == SystemCallFlock) return {"EAGAIN", "ENOLCK", "EOPNOTSUPP", "EINTR"};
  if (k == SystemCallRename) return {"EXDEV", "EACCES", "EPERM", "EIO", "ENOENT", "EROFS", "EINVAL", "EINTR"};
  if (k == SystemCallLink) return {"EXDEV", "EACCES", "EPERM", "EIO", "ENOENT", "EROFS", "EINTR"};
  if (k == SystemCallUnlink) return {"EACCES", "EPERM", "EIO", "ENOENT", "EROFS", "EINTR"};
  if (k == SystemCallFchown) return {"EPERM", "EINVAL", "EIO", "EROFS", "EINTR"};
  if (k == SystemCallFchmod) return {"EPERM", "EIO", "EROFS", "EINTR"};
  if (k == SystemCallLstat || k == SystemCallStat) return {"EIO", "EACCES", "EINTR"};
  if (k == SystemCallFstat) return {"EIO", "EINTR"};
  return {"EIO", "EINTR"};
}

// ------------------------------------------------------------------ expectations

// The program's code for an errno value, by the platform layer's table.
int CodeOf(const std::string& error) {
  for (const ErrnoName& e : ErrnoNames)
    if (error == e.Name) return PlatformErrorCode(e.Error);
  return ErrnoCodeOtherwise;
}

bool IsSpaceError(const std::string& error) {
  return error == "ENOSPC" || error == "EFBIG" || error == "EDQUOT" || error == "short+ENOSPC";
}

// Where the data lies at a moment of the run.
enum class Content { Absent, Drawing, Stale, Output };
struct DiskState {
  Content ExchangeFile = Content::Drawing;
  Content BackupFile = Content::Absent;
  size_t OutputLength = 0;  // bytes of the new exchange file (Content::Output)
};

// The disk as the clean run left it just before each of its calls: entry i
// is the state before call i + 1.
std::vector<DiskState> DiskStates(const CallLog& log, const DiskState& initial) {
  std::vector<DiskState> states;
  DiskState s = initial;
  int output = -1;
  for (const LoggedCall& call : log.Calls) {
    states.push_back(s);
    if (call.Result < 0) continue;
    const std::string first = call.Arguments.empty() ? "" : call.Arguments[0];
    if (call.Kind == SystemCallRename && first == Exchange) {
      s.BackupFile = s.ExchangeFile;
      s.ExchangeFile = Content::Absent;
    } else if (call.Kind == SystemCallLink && first == Exchange) {
      s.BackupFile = s.ExchangeFile;
    } else if (call.Kind == SystemCallUnlink) {
      (first == Exchange ? s.ExchangeFile : s.BackupFile) = Content::Absent;
    } else if (call.Kind == SystemCallOpen && first == Exchange && call.Arguments.size() > 1 &&
               call.Arguments[1].find("creat") != std::string::npos) {
      s.ExchangeFile = Content::Output;
      s.OutputLength = 0;
      output = static_cast<int>(call.Result);
    } else if (call.Kind == SystemCallWrite && HandleOf(call) == output) {
      s.OutputLength += static_cast<size_t>(call.Result);
    }
  }
  states.push_back(s);
  return states;
}

struct Scenario {
  const char* Name;
  bool StaleBackup;                // a backup left by an earlier run lies beside the drawing
  bool Terminal;                   // the run has a controlling terminal to stop the cursor on
  std::vector<std::string> Prefix; // faults of the clean run itself ("<n>:<error>")
  // Sweep every call; otherwise only those before the first block read, the
  // rest of the run being the same calls as the first scenario's. With
  // KVR_SWEEP=full in the environment every scenario is swept whole.
  bool WholeRun;
};

struct Case {
  int ScenarioIndex;
  long Index;         // the failing call
  std::string Error;  // an errno name, "short" or "short+ENOSPC"
};

struct Expectation {
  int Status;        // 0: the run completes
  DiskState Disk;    // what a stop leaves (ignored when Status is 0)
  bool WholeBlocks;  // the new exchange file holds whole blocks only
};

// What the run with one failing call must do.
Expectation Expect(Role role, const std::string& error, const std::vector<DiskState>& states, long index,
                   const std::vector<Role>& roles, const CallLog& clean, bool staleBackup) {
  Expectation e{.Status = 0, .Disk = states[static_cast<size_t>(index - 1)], .WholeBlocks = true};
  int code = CodeOf(error);
  int spaceAware = IsSpaceError(error) ? 101 : code;
  if (error == "EINTR") return e;
  switch (role) {
    case Role::Cursor:
    case Role::DeviceQuery:
      return e;  // nothing depends on them
    case Role::OpenDirectory:
      // A directory that may be searched but not read: no lock, as before.
      e.Status = error == "EACCES" ? 0 : code;
      return e;
    case Role::Lock:
      e.Status = error == "EAGAIN" ? 5 : 0;
      return e;
    case Role::SyncDirectory:
      // A directory that cannot be synchronised is like a pipe at its close.
      e.Status = error == "EINVAL" || error == "EOPNOTSUPP" ? 0 : code;
      return e;
    case Role::ProbeExchange:
      // Taken for a missing exchange file: the header write stops the run.
      e.Status = 105;
      return e;
    case Role::ProbeBackup:
      // Taken for a missing backup: the rename then meets the backup.
      e.Status = staleBackup ? 5 : 0;
      return e;
    case Role::Rename:
      // No no-replace rename on this file system: done by link instead.
      e.Status = error == "EINVAL" || error == "EOPNOTSUPP" ? 0 : code;
      return e;
    case Role::RenameUnlink:
      // The new link is taken back: the disk as before the link.
      e.Status = code;
      for (long i = index - 1; i >= 1; --i)
        if (roles[static_cast<size_t>(i - 1)] == Role::RenameLink) {
          e.Disk = states[static_cast<size_t>(i - 1)];
          break;
        }
      return e;
    case Role::Create:
      // No room for a new file is the full directory of the access-denied
      // code; a name found taken (EEXIST) is refused with it too, and what
      // holds it is never opened.
      e.Status = error == "ENOSPC" || error == "EDQUOT" ? 5 : code;
      return e;
    case Role::TakeOwner:
      // An owner the process may not give is not given: the run goes on.
      e.Status = error == "EPERM" || error == "EINVAL" ? 0 : code;
      return e;
    case Role::Read:
      e.Status = error == "short" ? 0 : code;
      return e;
    case Role::Write:
      if (error == "short") return e;
      e.Status = spaceAware;
      if (error == "short+ENOSPC") {
        // Half the block stored before the disk filled up.
        const LoggedCall& call = clean.Calls[static_cast<size_t>(index - 1)];
        e.Disk.OutputLength += static_cast<size_t>(std::atol(call.Arguments[1].c_str()) / 2);
        e.WholeBlocks = false;
      }
      return e;
    case Role::CloseInput:
    case Role::Fsync:
    case Role::CloseOutput:
      e.Status = spaceAware;
      return e;
    default:
      e.Status = code;
      return e;
  }
}

// ------------------------------------------------------------------ a run

struct Sweep {
  std::string Drawing;
  std::string Output;  // the complete new exchange file
  std::vector<Scenario> Scenarios;
  std::vector<CallLog> CleanLogs;
  std::vector<std::vector<Role>> Roles;
  std::vector<std::vector<DiskState>> States;
};

// The block I/O path the cases run on besides the sequential one, or empty:
// on a path beside the work the writer makes the block writes in an order
// of its own, and the work reads and writes a stretch at a time, so there
// each call is named by its kind and its number within the kind in the
// scenario's clean run ("write#17"), which stays the same call on both
// paths. Set before the cases run, read only while they do.
std::string SweepPath;

// Call n of log as the fault setting names it.
std::string CallNumber(const CallLog& log, long n, bool perKind) {
  if (!perKind) return std::to_string(n);
  const SystemCallKind kind = log.Calls[static_cast<size_t>(n - 1)].Kind;
  long ofKind = 0;
  for (long i = 1; i <= n; ++i) ofKind += log.Calls[static_cast<size_t>(i - 1)].Kind == kind ? 1 : 0;
  return std::string(NameOf(kind)) + "#" + std::to_string(ofKind);
}

// The scenario's own faults and call index failing with error; log is the
// scenario's clean run.
std::string FaultSetting(const Scenario& scenario, const CallLog& log, long index, const std::string& error,
                         bool perKind = false, bool blockWrite = false) {
  std::string setting;
  for (const std::string& f : scenario.Prefix) {
    if (!setting.empty()) setting += ",";
    setting += CallNumber(log, std::atol(f.c_str()), perKind);
    setting.append(f, f.find(':'));
  }
  if (index > 0) {
    if (!setting.empty()) setting += ",";
    if (error == "short+ENOSPC")
    {
      // The next call: after a short block write the write of its rest,
      // which is the next of its kind too.
      std::string next = std::to_string(index + 1);
      if (perKind && !blockWrite) {
        next = CallNumber(log, index + 1, true);
      } else if (perKind) {
        std::string named = CallNumber(log, index, true);
        size_t mark = named.find('#');
        next = named.substr(0, mark + 1) + std::to_string(std::atol(named.c_str() + mark + 1) + 1);
      }
      setting += CallNumber(log, index, perKind) + ":short," + next + ":ENOSPC";
    }
    else
      setting += CallNumber(log, index, perKind) + ":" + error;
  }
  return setting;
}

struct Outcome {
  RunResult Result;
  CallLog Log;
};

Outcome RunWithFaults(const Sweep& sweep, const Scenario& scenario, const std::string& faults,
                      const std::string& logPath, const std::string& path = "sequential") {
  unlink(logPath.c_str());
  RunOptions options;
  options.input = sweep.Drawing;
  if (scenario.StaleBackup)
    options.setup = [](const std::string& dir) { WriteFileBytes(dir, Backup, StaleBackup); };
  options.env = {"KVR_FAULT_LOG=" + logPath, "KVR_FAULT_TIMEOUT=20",
                 "KVR_BLOCK_IO=" + path};
  if (!faults.empty()) options.env.push_back("KVR_FAULT_CALLS=" + faults);
  options.withTerminal = scenario.Terminal;
  // A terminal type that takes the cursor's escapes: without one, no call
  // goes to the terminal at all.
  if (scenario.Terminal) options.env.push_back("TERM=xterm");
  Outcome outcome;
  outcome.Result = RunFilter(options);
  std::string log;
  kvrtest::ReadWholeFile(logPath, log);  // a log that cannot be read is empty, which the judging reports
  outcome.Log = ParseLog(log);
  return outcome;
}

std::string Bytes(Content content, const DiskState& disk, const Sweep& sweep) {
  switch (content) {
    case Content::Drawing: return sweep.Drawing;
    case Content::Stale: return StaleBackup;
    case Content::Output: return sweep.Output.substr(0, disk.OutputLength);
    case Content::Absent: break;
  }
  return "";
}

std::string Summary(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [name, bytes] : files) text += " " + name + "(" + std::to_string(bytes.size()) + " bytes)";
  return text.empty() ? " none" : text;
}

std::vector<std::string> FilesAtStart(const Scenario& scenario) {
  std::vector<std::string> files{Exchange};
  if (scenario.StaleBackup) files.push_back(Backup);
  return files;
}

// The power-cut states played over the logs of all cases.
std::atomic<long> CrashStatesPlayed{0};

// Everything wrong with one run; empty when it is right.
std::vector<std::string> Judge(const Sweep& sweep, const Case& c, const Outcome& outcome) {
  std::vector<std::string> problems;
  const Scenario& scenario = sweep.Scenarios[static_cast<size_t>(c.ScenarioIndex)];
  const CallLog& clean = sweep.CleanLogs[static_cast<size_t>(c.ScenarioIndex)];
  const std::vector<Role>& roles = sweep.Roles[static_cast<size_t>(c.ScenarioIndex)];
  const std::vector<DiskState>& states = sweep.States[static_cast<size_t>(c.ScenarioIndex)];
  const RunResult& r = outcome.Result;
  const CallLog& log = outcome.Log;
  Role role = roles[static_cast<size_t>(c.Index - 1)];
  Expectation e = Expect(role, c.Error, states, c.Index, roles, clean, scenario.StaleBackup);

  // The end: no signal (SIGALRM: it hung), the status, the report line.
  if (r.signal != 0) {
    problems.push_back("ended by signal " + std::to_string(r.signal));
    return problems;
  }
  if (r.status != e.Status)
    problems.push_back("status " + std::to_string(r.status) + ", expected " + std::to_string(e.Status));
  if (r.status == 0 && !r.stdoutBytes.empty())
    problems.push_back("normal end with output: " + Visible(r.stdoutBytes));
  if (r.status != 0 && !IsReportLine(r.stdoutBytes, r.status))
    problems.push_back("report line for " + std::to_string(r.status) + " expected, got: " + Visible(r.stdoutBytes));

  // The fault hit the call it was meant for, after the same calls as the
  // clean run.
  if (!log.Problem.empty()) problems.push_back(log.Problem);
  if (!SweepPath.empty()) {
    // The block calls interleave as the writer makes them: the injected
    // call is found by its mark (after those of the scenario's own faults,
    // which come earlier in the run), and must be the one meant.
    const LoggedCall& meant = clean.Calls[static_cast<size_t>(c.Index - 1)];
    const LoggedCall* hit = nullptr;
    size_t marks = 0;
    for (const LoggedCall& call : log.Calls)
      if (call.Injected && marks++ == scenario.Prefix.size()) hit = &call;
    if (hit == nullptr)
      problems.push_back("no fault injected");
    else if (hit->Kind != meant.Kind || (!TakesHandle(hit->Kind) && hit->Arguments != meant.Arguments))
      problems.push_back("the fault hit another call: " + Describe(*hit));
  } else if (static_cast<long>(log.Calls.size()) < c.Index ||
             !log.Calls[static_cast<size_t>(c.Index - 1)].Injected) {
    problems.push_back("no fault injected at call " + std::to_string(c.Index));
  } else {
    for (long i = 0; i < c.Index - 1; ++i)
      if (Shape(log.Calls[static_cast<size_t>(i)]) != Shape(clean.Calls[static_cast<size_t>(i)])) {
        problems.push_back("call " + std::to_string(i + 1) + " differs from the clean run: " +
                           Shape(log.Calls[static_cast<size_t>(i)]));
        break;
      }
    const LoggedCall& hit = log.Calls[static_cast<size_t>(c.Index - 1)];
    const LoggedCall& meant = clean.Calls[static_cast<size_t>(c.Index - 1)];
    if (hit.Kind != meant.Kind || (!TakesHandle(hit.Kind) && hit.Arguments != meant.Arguments))
      problems.push_back("the fault hit another call: " + Describe(hit));
  }

  // Handles: at the end exactly those opened and not closed are open, none
  // of them a probe's, and none but the directory's after a normal end.
  if (!log.Ended) {
    problems.push_back("no exit line in the log: the run did not end through the program's exit");
  } else {
    std::set<int> open;
    std::set<int> probes;
    for (const LoggedCall& call : log.Calls) {
      if (call.Kind == SystemCallOpen && call.Result >= 0) {
        open.insert(static_cast<int>(call.Result));
        if (call.Arguments.size() > 1 && call.Arguments[1] == "rdwr") probes.insert(static_cast<int>(call.Result));
      }
      if (call.Kind == SystemCallClose) {
        open.erase(HandleOf(call));  // released even when the close failed
        probes.erase(HandleOf(call));
      }
    }
    if (log.OpenAtExit != open) problems.push_back("handles open at the end differ from those the log leaves open");
    if (!probes.empty()) problems.push_back("a probe's handle is still open at the end");
    if (r.status == 0 && !OpenBeyondTheLock(log).empty()) problems.push_back("handles left open at a normal end");
  }

  // The files.
  std::map<std::string, std::string> expected;
  if (e.Status == 0) {
    expected[Exchange] = sweep.Output;
  } else {
    if (e.Disk.ExchangeFile != Content::Absent) expected[Exchange] = Bytes(e.Disk.ExchangeFile, e.Disk, sweep);
    if (e.Disk.BackupFile != Content::Absent) expected[Backup] = Bytes(e.Disk.BackupFile, e.Disk, sweep);
  }
  if (r.files != expected)
    problems.push_back("files left:" + Summary(r.files) + "; expected:" + Summary(expected));

  // The same rules again without the model of the disk: the drawing is never
  // lost, a backup never changed, a new exchange file is a prefix of the
  // output (of whole blocks unless a write came up short).
  auto exchange = r.files.find(Exchange);
  auto backup = r.files.find(Backup);
  bool drawingKept = (exchange != r.files.end() && exchange->second == sweep.Drawing) ||
                     (backup != r.files.end() && backup->second == sweep.Drawing);
  bool completed = r.status == 0 && exchange != r.files.end() && exchange->second == sweep.Output &&
                   backup == r.files.end();
  if (!drawingKept && !completed) problems.push_back("the drawing is lost");
  if (backup != r.files.end() && backup->second != sweep.Drawing &&
      !(scenario.StaleBackup && backup->second == StaleBackup))
    problems.push_back("the backup was changed");
  if (exchange != r.files.end() && exchange->second != sweep.Drawing) {
    const std::string& bytes = exchange->second;
    if (sweep.Output.compare(0, bytes.size(), bytes) != 0 || bytes.size() > sweep.Output.size())
      problems.push_back("the new exchange file is not a prefix of the output");
    else if (bytes.size() != sweep.Output.size() && e.WholeBlocks && bytes.size() % BlockSize != 0)
      problems.push_back("the new exchange file ends inside a block: " + std::to_string(bytes.size()) + " bytes");
  }

  // A power cut after any call of this run, the failing one and those of
  // its stop included, leaves the drawing too. A run that has no directory
  // fsync to make (it cannot open the directory, or the directory cannot
  // be synchronised) is safe only where the file system keeps its
  // directory operations in order, and is held to that.
  CrashModel model;
  model.OrderAcrossNames = (role == Role::OpenDirectory && c.Error == "EACCES") ||
                           (role == Role::SyncDirectory && (c.Error == "EINVAL" || c.Error == "EOPNOTSUPP"));
  CrashCheck cut = CheckCrashStates(log, FilesAtStart(scenario), sweep.Output.size(), model);
  CrashStatesPlayed += cut.States;
  if (cut.Losing > 0)
    problems.push_back(std::to_string(cut.Losing) + " power-cut states lose the drawing, the first " + cut.FirstLoss);
  return problems;
}

// Runs the cases on that many threads and adds a text for each failing one.
void RunCases(const Sweep& sweep, const std::vector<Case>& cases, unsigned workers, const std::string& scratch,
              std::vector<std::string>& failures) {
  std::atomic<size_t> next{0};
  std::mutex failuresLock;
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      const std::string logPath = scratch + "/worker" + std::to_string(w) + ".log";
      for (size_t i; (i = next++) < cases.size();) {
        const Case& c = cases[i];
        const Scenario& scenario = sweep.Scenarios[static_cast<size_t>(c.ScenarioIndex)];
        const CallLog& clean = sweep.CleanLogs[static_cast<size_t>(c.ScenarioIndex)];
        const bool blockWrite =
            sweep.Roles[static_cast<size_t>(c.ScenarioIndex)][static_cast<size_t>(c.Index - 1)] == Role::Write;
        Outcome outcome = RunWithFaults(
            sweep, scenario, FaultSetting(scenario, clean, c.Index, c.Error, !SweepPath.empty(), blockWrite), logPath,
            SweepPath.empty() ? "sequential" : SweepPath);
        std::vector<std::string> problems = Judge(sweep, c, outcome);
        if (!SweepPath.empty()) {
          // The same status, report line and files as the sequential path.
          Outcome sequential = RunWithFaults(sweep, scenario, FaultSetting(scenario, clean, c.Index, c.Error), logPath);
          const RunResult& a = outcome.Result;
          const RunResult& b = sequential.Result;
          if (a.status != b.status || a.stdoutBytes != b.stdoutBytes || a.files != b.files)
            problems.push_back("status " + std::to_string(a.status) + " \"" + Visible(a.stdoutBytes) + "\"" +
                               Summary(a.files) + "; sequential: status " + std::to_string(b.status) + " \"" +
                               Visible(b.stdoutBytes) + "\"" + Summary(b.files));
        }
        if (problems.empty()) continue;
        const size_t s = static_cast<size_t>(c.ScenarioIndex), n = static_cast<size_t>(c.Index - 1);
        std::string text = std::string(scenario.Name) + ", call " + Describe(sweep.CleanLogs[s].Calls[n]) + " (" +
                           RoleName(sweep.Roles[s][n]) + ") failing with " + c.Error + ":";
        for (const std::string& p : problems) text += "\n    " + p;
        std::lock_guard<std::mutex> hold(failuresLock);
        failures.push_back(text);
      }
      std::remove(logPath.c_str());
    });
  }
  for (std::thread& t : threads) t.join();
}

// The drawing: the sample drawing eight times over, each copy followed by
// records of its own so that no two blocks of the output are alike, among
// them a text longer than a block (one text write that spans blocks):
// 376 records, 62 block reads and 255 block writes.
std::string SweepDrawing() {
  std::string sample;
  kvrtest::ReadWholeFile(std::string(KVR_SOURCE_DIR) + "/examples/sample.txt", sample);
  std::string drawing;
  for (int copy = 1; copy <= 8 && !sample.empty(); ++copy) {
    std::string text;
    for (int i = 0; i < 200; ++i) text += static_cast<char>('a' + (i + copy) % 26);
    drawing += sample;
    drawing += CrLf({"lg" + std::to_string(copy % 3), "pt " + std::to_string(copy) + " " + std::to_string(copy * 7),
                     "ci " + std::to_string(copy * 3) + " 4 0." + std::to_string(copy),
                     std::to_string(copy) + " 0 " + std::to_string(copy * 11) + " 5.5",
                     "ct " + std::to_string(copy) + " 2 1 0 \"" + text + "\""});
  }
  return drawing;
}

TEST(FaultSweep, EveryCallOfTheRunFailsInTurnAndNothingIsLost) {
  // KVR_BLOCK_IO other than sequential: the cases on that block I/O path,
  // each also on the sequential one, whose clean runs give the calls to fail.
  const char* path = std::getenv("KVR_BLOCK_IO");
  SweepPath.clear();
  const std::string beside = path != nullptr && std::strcmp(path, "sequential") != 0 ? path : "";
  Sweep sweep;
  sweep.Drawing = SweepDrawing();
  ASSERT_FALSE(sweep.Drawing.empty()) << "examples/sample.txt not found under " << KVR_SOURCE_DIR;
  const std::string scratch = MakeScratchDirectory();
  ASSERT_FALSE(scratch.empty());
  const std::string cleanLogPath = scratch + "/clean.log";

  // The clean run of the plain case first: it gives the complete output and
  // the place of the rename for the other scenarios.
  sweep.Scenarios.push_back({.Name = "exchange file alone", .StaleBackup = false, .Terminal = false, .Prefix = {},
                             .WholeRun = true});
  sweep.Scenarios.push_back({.Name = "stale backup beside it", .StaleBackup = true, .Terminal = false, .Prefix = {},
                             .WholeRun = false});
  if (PseudoTerminalAvailable())
    sweep.Scenarios.push_back({.Name = "with a terminal", .StaleBackup = false, .Terminal = true, .Prefix = {},
                               .WholeRun = false});
  else
    std::printf("[ sweep    ] no pseudo-terminal: the cursor's write and close are not swept\n");
  Outcome plain = RunWithFaults(sweep, sweep.Scenarios[0], "", cleanLogPath);
  ASSERT_EQ(plain.Result.status, 0) << Visible(plain.Result.stdoutBytes);
  ASSERT_EQ(plain.Result.files.size(), 1u) << Summary(plain.Result.files);
  sweep.Output = plain.Result.files[Exchange];
  ASSERT_EQ(sweep.Output.compare(0, 4, "hd\r\n"), 0);
  ASSERT_TRUE(plain.Log.Ended && plain.Log.Problem.empty()) << plain.Log.Problem;
  long renameAt = 0;
  for (const LoggedCall& call : plain.Log.Calls)
    if (call.Kind == SystemCallRename && renameAt == 0) renameAt = call.Index;
  ASSERT_GT(renameAt, 0) << "no no-replace rename in the clean run";
  // A file system without the no-replace rename: the link fallback.
  sweep.Scenarios.push_back({.Name = "rename by link", .StaleBackup = false, .Terminal = false,
                             .Prefix = {std::to_string(renameAt) + ":EINVAL"}, .WholeRun = false});

  const char* sweepSetting = std::getenv("KVR_SWEEP");
  const bool full = sweepSetting != nullptr && std::strcmp(sweepSetting, "full") == 0;
  std::vector<Case> cases;
  for (size_t s = 0; s < sweep.Scenarios.size(); ++s) {
    const Scenario& scenario = sweep.Scenarios[s];
    Outcome clean = s == 0 ? plain : RunWithFaults(sweep, scenario, FaultSetting(scenario, plain.Log, 0, ""), cleanLogPath);
    SCOPED_TRACE(scenario.Name);
    ASSERT_EQ(clean.Result.status, 0) << Visible(clean.Result.stdoutBytes);
    ASSERT_EQ(clean.Result.files.size(), 1u) << Summary(clean.Result.files);
    ASSERT_EQ(clean.Result.files[Exchange], sweep.Output);
    ASSERT_TRUE(clean.Log.Ended && clean.Log.Problem.empty()) << clean.Log.Problem;
    EXPECT_TRUE(OpenBeyondTheLock(clean.Log).empty());
    std::vector<Role> roles;
    std::string problem;
    ASSERT_TRUE(ClassifyCalls(clean.Log, roles, problem)) << problem;
    DiskState initial;
    if (scenario.StaleBackup) initial.BackupFile = Content::Stale;
    sweep.States.push_back(DiskStates(clean.Log, initial));
    long after = 0;  // the sweep starts behind the scenario's own faults
    for (const std::string& f : scenario.Prefix) after = std::max(after, std::atol(f.c_str()));
    for (const LoggedCall& call : clean.Log.Calls) {
      Role role = roles[static_cast<size_t>(call.Index - 1)];
      if (!scenario.WholeRun && !full && role == Role::Read) break;
      if (call.Index <= after) continue;
      for (const std::string& error : ErrorsOf(call, role))
        cases.push_back(Case{static_cast<int>(s), call.Index, error});
    }
    sweep.CleanLogs.push_back(clean.Log);
    sweep.Roles.push_back(roles);
    std::printf("[ sweep    ] %s: %zu calls in the clean run\n", scenario.Name, clean.Log.Calls.size());

    // A power cut after each of those calls: the drawing stands in every
    // state it can leave, and would not without the directory's fsyncs.
    CrashCheck cut = CheckCrashStates(clean.Log, FilesAtStart(scenario), sweep.Output.size(), CrashModel{});
    CrashCheck unsynced =
        CheckCrashStates(clean.Log, FilesAtStart(scenario), sweep.Output.size(),
                         CrashModel{.OrderAcrossNames = false, .IgnoreDirectorySyncs = true});
    std::printf("[ sweep    ] %s: a power cut after every call: %ld states, %ld lose the drawing; "
                "without the directory's fsyncs %ld lose it\n",
                scenario.Name, cut.States, cut.Losing, unsynced.Losing);
    EXPECT_EQ(cut.Losing, 0) << cut.FirstLoss;
    EXPECT_GT(unsynced.Losing, 0) << "the directory's fsyncs make no difference to the check";
  }

  // The cases in parallel, each worker with its own log; every run has its
  // own scratch directory (RunFilter). A run with a terminal is started by
  // fork, and its child would inherit the descriptors other workers hold
  // open at that moment, their terminals among them: those runs come after,
  // one at a time.
  unsigned workers = std::max(2u, std::min(16u, 2 * std::thread::hardware_concurrency()));
  std::vector<Case> together, alone;
  for (const Case& c : cases)
    (sweep.Scenarios[static_cast<size_t>(c.ScenarioIndex)].Terminal ? alone : together).push_back(c);
  std::vector<std::string> failures;
  auto started = std::chrono::steady_clock::now();
  SweepPath = beside;
  RunCases(sweep, together, workers, scratch, failures);
  RunCases(sweep, alone, 1, scratch, failures);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::sort(failures.begin(), failures.end());
  constexpr size_t Shown = 40;
  for (size_t i = 0; i < failures.size() && i < Shown; ++i) ADD_FAILURE() << failures[i];
  if (failures.size() > Shown) ADD_FAILURE() << "... and " << failures.size() - Shown << " more failing cases";
  std::printf("[ sweep    ] %zu cases in %.1f s on %u workers, %zu failing%s\n", cases.size(), seconds, workers,
              failures.size(), beside.empty() ? "" : (" (block I/O path " + beside + ", each case compared with the sequential path)").c_str());
  std::printf("[ sweep    ] a power cut after every call of every case: %ld states\n", CrashStatesPlayed.load());
  RecordProperty("cases", static_cast<int>(cases.size()));
  RecordProperty("failing", static_cast<int>(failures.size()));
  std::remove(cleanLogPath.c_str());
  rmdir(scratch.c_str());
}

}  // namespace

#endif  // KVR_FAULT_INJECTION
