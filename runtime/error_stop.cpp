/*
 * Ends the run by recording a code and a location, then handing both to one common exit that
 * restores the handlers, shows the cursor, writes the report if there is a location, and
 * terminates. An error stop looks its site up in the stop table, while a plain exit leaves the
 * location at (0, 0). Both first ask LateResults, when it is set, so a failure it still holds can
 * take the place of a newer error.
 */
#include "runtime/error_stop.h"

#include "runtime/late_results.h"
#include "runtime/pending_io_error.h"
#include "runtime/platform/error_codes.h"
#include "runtime/platform/process.h"
#include "runtime/platform/signals.h"

uint16_t ExitCode = 0;
ErrorLocation ErrorLocationOfStop = {0, 0};

namespace {

void PutDecimal3(unsigned char* out, unsigned value) {
  out[0] = static_cast<unsigned char>('0' + value / 100 % 10);
  out[1] = static_cast<unsigned char>('0' + value / 10 % 10);
  out[2] = static_cast<unsigned char>('0' + value % 10);
}

// Fills from the last digit back, taking the low four bits each time, so 0x3D comes out as 003D
// with its leading zeros.
void PutHex4(unsigned char* out, unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i, value >>= 4) out[i] = static_cast<unsigned char>(digits[value & 0xF]);
}

// The common end of every stop. Async-signal-safe: the stop handlers end
// the run through here.
[[noreturn]] void Terminate() {
  PlatformRestoreHandlers();
  PlatformShowCursor();
  if (ErrorLocationOfStop.Segment != 0 || ErrorLocationOfStop.Offset != 0) {
    // "Runtime error NNN at SSSS:OOOO." CR LF, in one write.
    static const char prefix[] = "Runtime error ";
    // The full line takes 33 bytes: 14 for the prefix, 3 for the code, 4 for " at ", 9 for the
    // location and 3 for the ending.
    unsigned char report[40];
    int n = 0;
    for (const char* c = prefix; *c != 0; ++c) report[n++] = static_cast<unsigned char>(*c);
    // Masked as the exit status is, so the two agree: code 259 shows as 003 and ends with 3. It
    // also keeps the value within three digits.
    PutDecimal3(report + n, ExitCode & 0xFF);
    n += 3;
    report[n++] = ' ';
    report[n++] = 'a';
    report[n++] = 't';
    report[n++] = ' ';
    PutHex4(report + n, ErrorLocationOfStop.Segment);
    n += 4;
    report[n++] = ':';
    PutHex4(report + n, ErrorLocationOfStop.Offset);
    n += 4;
    report[n++] = '.';
    report[n++] = '\r';
    report[n++] = '\n';
    PlatformWriteStandardOutput(report, n);
  }
  PlatformTerminate(static_cast<uint8_t>(ExitCode & 0xFF));
}

void StopOnUserBreak() { ExitProgram(CodeUserBreak); }

// The faulting instruction's address is not available portably, so every
// division fault reports the one site of a division fault.
void StopOnDivisionFault() { ErrorStop(CodeDivisionByZero, CallSite::DivisionFault); }

}  // namespace

const PlatformStops RunTimeStops = {StopOnUserBreak, StopOnDivisionFault};

ErrorLocation LocationOf(CallSite site) {
  const StopSiteEntry* entry = StopSiteOf(site);
  if (entry == nullptr) return ErrorLocation{0x00FF, 0xFFFF};
  return ErrorLocation{entry->Segment, entry->Offset};
}

void RuntimeStartUp(int argc, char** argv) {
  PlatformSetArguments(argc, argv);
  PlatformInstallHandlers(RunTimeStops);
}

void HoldOffUserBreak() { PlatformHoldOffUserBreak(); }

void CheckIOInFull(CallSite site) {
  // A late failure goes before the pending code and is reported at its own site, not at the one
  // being checked.
  if (LateResults != nullptr) {
    EarlierStop earlier = LateResults(StopPoint::Check, site);
    if (earlier.Code != 0) ErrorStop(earlier.Code, earlier.Site);
  }
  if (PendingIOError != 0) ErrorStop(PendingIOError, site);
}

namespace {

// The stop a late result calls for instead of the one at hand, if any.
EarlierStop SettleLateResults(StopPoint point, CallSite site) {
  if (LateResults == nullptr) return EarlierStop{0, site};
  return LateResults(point, site);
}

}  // namespace

void ErrorStop(uint16_t code, CallSite site) {
  // Asked before anything is recorded, since the answer decides both code and site; the two must
  // come from the same failure.
  EarlierStop earlier = SettleLateResults(StopPoint::ErrorStop, site);
  ExitCode = earlier.Code != 0 ? earlier.Code : code;
  ErrorLocationOfStop = LocationOf(earlier.Code != 0 ? earlier.Site : site);
  Terminate();
}

void ExitProgram(uint16_t code) {
  // The answer is dropped: a late failure does not change the code given here.
  SettleLateResults(StopPoint::Exit, CallSite::None);
  ExitCode = code;
  ErrorLocationOfStop = ErrorLocation{0, 0};
  Terminate();
}

void ResetErrorStop() {
  ExitCode = 0;
  ErrorLocationOfStop = ErrorLocation{0, 0};
}
