// File results that arrive after the check that follows their operation:
// the block writes made beside the work (runtime/block_io.h). The error
// stop asks the one layer that has them, through LateResults, whether such
// a result must end the run where its own check stood.
#pragma once
#include <cstdint>

#include "runtime/call_site.h"

// Where the run is when LateResults is asked: at a CheckIO that has passed
// (the site is that check's own), at an error stop, or at a stop without a
// report (ExitProgram).
enum class StopPoint : uint8_t { Check, ErrorStop, Exit };

// The stop a late result calls for: Code 0 for none, otherwise the code and
// the site of the CheckIO that followed the statement of the failed
// operation. That check has passed already: the run only went on because
// the result was not known yet.
struct EarlierStop {
  uint16_t Code;
  CallSite Site;
};

// Set while results may arrive late; CheckIO calls it with its site before
// it looks at PendingIOError, and every stop calls it first. At a stop it
// also waits for every operation in flight, so that the files hold what
// they would have held had each operation been made in turn; it is then
// cleared. Called on the work's own thread only, also from the stop
// handlers.
using LateResultsHook = EarlierStop (*)(StopPoint point, CallSite site);
inline LateResultsHook LateResults = nullptr;
// Set, while LateResults is, when a CheckIO has something to ask it: an
// operation has been made since the last check whose result may come late.
// A check with it clear asks LateResults only when a code is pending, so
// the checks between two such operations cost what they cost without
// LateResults. The layer that sets LateResults sets and clears it; it is
// only ever set together with LateResults.
inline bool LateCheckDue = false;
