// Lets a fuzz target run the whole program inside its own process, many
// times over. Built into the fuzz targets only: InstallFuzzHooks puts
// FuzzReturnFromStop in the program's exit hook (runtime/platform/
// test_hooks.h).
//
// Every end of a run (the normal end, the error stop, the user break) goes
// through PlatformTerminate, which calls the exit hook first. While a
// target has armed FuzzStopTarget, the hook jumps back to the target's
// sigsetjmp instead of ending the process; unarmed, the process ends as in
// every other build. The run's
// files are left open exactly as a real stop leaves them: closing them is
// the target's business.
#pragma once
#include <setjmp.h>

#include <cstdint>

// Set by the target just before one run; null otherwise.
extern sigjmp_buf* FuzzStopTarget;

// The exit hook. It releases the run's hold on its directory, so that the
// next run in this process finds it as a new process would, unlocked. Then
// it returns at once when no target is armed; otherwise it disarms it and
// jumps there, sigsetjmp then returning status + 1 (so that status 0 is
// told apart from sigsetjmp's own 0). The jump restores the signal mask
// saved by sigsetjmp, which undoes the blocking of SIGINT that the way out
// puts in place.
void FuzzReturnFromStop(uint8_t status);

// Makes FuzzReturnFromStop the exit hook, in the target's initialisation,
// after any other hook is installed.
void InstallFuzzHooks();

// Makes standard output a memory file, so that each run's report line can
// be read back from handle 1 instead of reaching the terminal; a target
// that cannot have one says so under its name and ends.
void ReportIntoMemoryFile(const char* targetName);
