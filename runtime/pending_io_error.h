// The code of the last failed file operation, 0 when none is pending: the
// text files store it (runtime/text_file.h), and the CheckIO that follows
// every operation and every write statement reads it (runtime/error_stop.h).
// A leaf of its own, so that the check can test it inline while the error
// stop, and every file that can stop the run, knows nothing of the files.
#pragma once
#include <cstdint>

extern uint16_t PendingIOError;
