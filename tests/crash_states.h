// Power cuts played over a run's call log: after every call (and before the
// first) the disk states a cut could leave, each checked for the drawing.
//
// The file-system model:
//  - at the start every file is on disk whole;
//  - a file's data written since its last fsync may be lost, wholly or from
//    some write on; what an fsync covered survives;
//  - the directory's operations (create, rename, link, unlink) made since
//    its last fsync may be lost. Those on one name are lost as a suffix of
//    their order: an operation survives only with every earlier one on a
//    name it shares. Operations on different names may reach the disk in
//    either order, as on file systems that do not keep metadata in order;
//    with OrderAcrossNames the directory's operations are lost only as a
//    suffix of their whole order.
//
// A state keeps the drawing when kvr_temp.txt or kvr_temp.$$$ holds either
// the original exchange file whole or the complete output.
#pragma once
#include <string>
#include <vector>

#include "tests/call_log.h"

struct CrashModel {
  bool OrderAcrossNames = false;
  // Plays the log as if its fsyncs of the directory had not been made.
  bool IgnoreDirectorySyncs = false;
};

struct CrashCheck {
  long Cuts = 0;        // moments of the run a cut was played at
  long States = 0;      // disk states those cuts can leave
  long Losing = 0;      // states in which the drawing is lost
  std::string FirstLoss;  // the first such state, described; empty when none
};

// The states of every cut of the run in log, which began with the files
// atStart in the directory (kvr_temp.txt among them is the original).
// outputLength is the size of the run's complete output; the handle of the
// open of "." is the directory's.
CrashCheck CheckCrashStates(const CallLog& log, const std::vector<std::string>& atStart, size_t outputLength,
                            const CrashModel& model);
