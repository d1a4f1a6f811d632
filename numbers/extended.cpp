// The choice between the two back ends, start-up and the fault stop. The
// operations themselves dispatch inline (numbers/extended.h).
#include "numbers/extended.h"

#include "numbers/extended_backend.h"
#include "runtime/platform/process.h"

// Starts out false, so the software back end is in use until NumericStartUp chooses.
bool UseHardwareArithmetic;

bool HardwareArithmeticAvailable() { return KVR_HAVE_X87 != 0; }

void NumericStartUp() {
  const char* entry = PlatformEnvironmentEntry("87=");
  bool wantHardware = entry == nullptr || entry[0] == 'Y' || entry[0] == 'y';
  UseHardwareArithmetic = wantHardware && HardwareArithmeticAvailable();
#if KVR_HAVE_X87
  if (UseHardwareArithmetic) HwLoadControlSetting();
  HwClearFlags();
#endif
  SoftFlags = 0;
}

Extended ExtFromUInt64(uint64_t u) {
  // Zero has no leading one, and __builtin_clzll(0) is undefined. For u = 1 the shift is 63 and
  // the exponent field 16383.
  if (u == 0) return Extended{0, 0};
  int shift = __builtin_clzll(u);
  return Extended{u << shift, static_cast<uint16_t>(16383 + 63 - shift)};
}

void ArithmeticStop(uint8_t flags, CallSite site) {
  if (flags & FlagInvalid) ErrorStop(207, site);
  if (flags & FlagDivideByZero) ErrorStop(200, site);
  // Takes whatever the tests above leave, so the caller must pass at least one fault flag, as
  // CheckArithmetic does.
  ErrorStop(205, site);
}

void ResetArithmetic() {
  UseHardwareArithmetic = false;
  SoftFlags = 0;
#if KVR_HAVE_X87
  HwClearFlags();
#endif
}
