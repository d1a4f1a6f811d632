// For code that runs the filter pass more than once in one process (the
// filter's fuzz target, driver/filter_test.cpp): the program's state put
// back as a new process has it.
#pragma once
#include "driver/small_circle.h"
#include "driver/switches.h"
#include "exchange/keywords.h"
#include "exchange/line_reader.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "numbers/extended.h"
#include "runtime/block_io.h"
#include "runtime/error_stop.h"
#include "runtime/text_file.h"

// Each file that holds process-wide variables resets them in its own Reset
// function, and this is the one place that calls them all: a file that
// gains a variable extends its Reset, a new file adds its Reset here.
// driver/filter_test.cpp shows a reset that was forgotten. The platform
// layer's own state (the arguments, the saved signal dispositions and
// floating-point environment, the fault point's counters) is set afresh by
// RuntimeStartUp in every run and given back by every way out.
inline void ResetProgramState() {
  ResetTextFiles();
  ResetBlockIO();
  ResetErrorStop();
  ResetArithmetic();
  ResetRecordCode();
  ResetLineReader();
  ResetRecordStore();
  ResetExchangeFiles();
  ResetSwitchTable();
  ResetSmallCircleRule();
}
