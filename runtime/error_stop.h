// The three ways a run ends: the normal end, the error stop with its report
// line, and the user break.
#pragma once
#include <cstdint>

#include "runtime/call_site.h"
#include "runtime/late_results.h"
#include "runtime/pending_io_error.h"
#include "runtime/platform/signals.h"

// Segment and offset shown in the report. (0, 0) means no error.
struct ErrorLocation {
  uint16_t Segment;
  uint16_t Offset;
};

extern uint16_t ExitCode;
extern ErrorLocation ErrorLocationOfStop;

// First step of the program: remembers the command line and environment for
// the platform layer, saves the signal dispositions and floating-point
// control state that the run replaces, and installs the stop handlers.
void RuntimeStartUp(int argc, char** argv);

// The ends of the run the stop handlers take: a user break ends it as
// ExitProgram(255), a division fault as ErrorStop(200) at the division
// fault's site.
extern const PlatformStops RunTimeStops;

// The run's commit point, just before the erase of the backup: from here
// on a user break no longer ends the run. A break before it ends the run
// with 255 and leaves the drawing in the backup; after it the status is
// the erase's own outcome, 0 once the new file holds the drawing alone.
void HoldOffUserBreak();

// Ends the run when PendingIOError is not 0: ErrorStop(PendingIOError, site).
// LateResults is asked first when it is set. Inline, as it follows every
// statement: a check with no late result due and no code pending is two
// tests and no call.
void CheckIOInFull(CallSite site);
inline void CheckIO(CallSite site) {
  if (LateCheckDue || PendingIOError != 0) CheckIOInFull(site);
}

// Writes "Runtime error NNN at SSSS:OOOO." CR LF to standard output and ends
// the process with the low 8 bits of code. Never returns.
[[noreturn]] void ErrorStop(uint16_t code, CallSite site);

// Ends the process without a report. Never returns.
[[noreturn]] void ExitProgram(uint16_t code);

// The report location of a site: its pair in StopSiteTable. Never (0, 0): a
// value outside the table (no site at all) shows as 00FF:FFFF.
ErrorLocation LocationOf(CallSite site);

// Puts ExitCode and ErrorLocationOfStop back as a new process has them. Every
// process-wide variable of this file is reset here (ResetProgramState calls
// it).
void ResetErrorStop();
