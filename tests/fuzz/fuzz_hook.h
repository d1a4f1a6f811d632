// Lets a fuzz target run the whole program inside its own process, many
// times over. Built into the fuzz targets only; the platform layer of a fuzz
// build (KVR_FUZZ) calls FuzzReturnFromStop.
//
// Every end of a run (the normal end, the error stop, the user break) goes
// through PlatformTerminate. While a target has armed FuzzStopTarget, the
// terminate step jumps back to the target's sigsetjmp instead of ending the
// process; unarmed, it ends the process as in every other build. The run's
// files are left open exactly as a real stop leaves them: closing them is
// the target's business.
#pragma once
#include <setjmp.h>

#include <cstdint>

// Set by the target just before one run; null otherwise.
extern sigjmp_buf* FuzzStopTarget;

// Called first in PlatformTerminate. Returns at once when no target is
// armed; otherwise disarms it and jumps there, sigsetjmp then returning
// status + 1 (so that status 0 is told apart from sigsetjmp's own 0). The
// jump restores the signal mask saved by sigsetjmp, which undoes the
// blocking of SIGINT that the way out puts in place.
void FuzzReturnFromStop(uint8_t status);

// Makes standard output a memory file, so that each run's report line can
// be read back from handle 1 instead of reaching the terminal; a target
// that cannot have one says so under its name and ends.
void ReportIntoMemoryFile(const char* targetName);
