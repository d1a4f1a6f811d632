// The one seam between the program and the builds made for tests: a record
// of hooks that the program reads at fixed points and that only those
// builds fill, at start-up, as SQLite's xSetSystemCall swaps a row of its
// table of system calls. The fault point (runtime/platform/
// fault_injection.h) fills the start, the exit, the service and rename
// hooks and the rows of the system calls; a forced block I/O path
// (runtime/forced_paths.h) the path; a fuzz target (tests/fuzz/
// fuzz_hook.h) the exit. The program's own files read the same in every
// build: the shipped program never fills the record, so each hook is empty
// and each row of the system calls is the system's own.
#pragma once
#include <cstdint>

#include "runtime/platform/system_calls.h"

// The file services of a service hook, in the order of the fault point's
// names for them.
enum FileService : uint8_t {
  ServiceOpen,
  ServiceCreate,
  ServiceClose,
  ServiceRead,
  ServiceWrite,
  ServiceDelete,
  ServiceRename,
  FileServiceCount
};

// A block I/O path that a test forces (runtime/block_choice.h); the
// platform layer only carries it.
struct BlockPath;

struct TestHooks {
  // Once at start-up, as soon as the standard handles are taken.
  void (*Start)();
  // On every way out of the run, as the last step before the process ends
  // with status. It may leave the run without returning.
  void (*Exit)(uint8_t status);
  // At the top of each file service: a code other than 0 fails this call of
  // the service with it, before the system is called. The service then
  // does only what a failing call of it must (a close releases its handle).
  uint16_t (*Service)(FileService service);
  // Right after each successful rename, with the old name.
  void (*AfterRename)(const char* oldName);
  // The block I/O path forced; nullptr for the program's own choice.
  const BlockPath* ForcedBlockPath;
#ifndef _WIN32
  // The rows through which the file services make every system call;
  // DirectSystemCalls unless the fault point has swapped its own in.
  SystemCallTable Calls;
#endif
};

extern TestHooks TestHooksInUse;

// The exit status of a run that a build made for tests stops before it
// starts, for a setting of its own that it cannot read; a line on standard
// error names the setting.
constexpr int TestSettingStatus = 78;

// The code a test build fails this call of a file service with; 0 in the
// shipped program.
inline uint16_t InjectedCode(FileService service) {
  return TestHooksInUse.Service != nullptr ? TestHooksInUse.Service(service) : 0;
}
