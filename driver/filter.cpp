#include "driver/filter.h"

#include "driver/small_circle.h"
#include "driver/switches.h"
#include "exchange/line_reader.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "numbers/extended.h"
#include "runtime/error_stop.h"
#include "runtime/platform/process.h"

namespace {
// The header line carries no text after its keyword.
const TextString NoText{};
}  // namespace

void HideCursor() { PlatformHideCursor(); }

void FilterMain(int argc, char** argv) {
  RuntimeStartUp(argc, argv);
  NumericStartUp();
  ParseSwitches();
  HideCursor();
  LockExchangeDirectory();
  FilterExchangeFile();
  ExitProgram(0);
}

void FilterExchangeFile() {
  // A missing exchange file is not tested here: the header write meets the
  // unopened OutputFile and stops the run with 105.
  RotateExchangeFile();
  WriteKeywordLine(HeaderPosition, NoText);
  SetPointThreshold();

  // The end test follows the write, so the last pass hands CodeEndOfInput
  // to WriteRecord, which writes nothing for it.
  do {
    ReadRecord();
    int16_t code = RecordCode;
    if (code == CodeCircle) code = ApplySmallCircleRule();
    WriteRecord(code);
  } while (RecordCode != CodeEndOfInput);

  CloseExchangeFile();
}
