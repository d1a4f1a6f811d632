// The choice between the two back ends, the flags, start-up and the fault
// check. Every Ext* operation is one test of UseHardwareArithmetic and a
// tail call into the chosen back end.
#include "numbers/extended.h"

#include "numbers/extended_backend.h"
#include "runtime/platform.h"

bool UseHardwareArithmetic;

bool HardwareArithmeticAvailable() { return KVR_HAVE_X87 != 0; }

#if KVR_HAVE_X87
// Set while the x87 holds the run's control setting, so that shut-down
// gives back the previous one exactly once.
static bool HardwareSettingLoaded;

#define KVR_DISPATCH(hw, soft) return UseHardwareArithmetic ? (hw) : (soft)
#else
#define KVR_DISPATCH(hw, soft) return (soft)
#endif

void NumericStartUp() {
  const char* entry = PlatformEnvironmentEntry("87=");
  bool wantHardware = entry == nullptr || entry[0] == 'Y' || entry[0] == 'y';
  UseHardwareArithmetic = wantHardware && HardwareArithmeticAvailable();
#if KVR_HAVE_X87
  if (UseHardwareArithmetic && !HardwareSettingLoaded) {
    HwLoadControlSetting();
    HardwareSettingLoaded = true;
  }
  if (HardwareSettingLoaded) HwClearFlags();
#endif
  SoftFlags = 0;
}

void NumericShutDown() {
#if KVR_HAVE_X87
  if (HardwareSettingLoaded) {
    HwRestoreControlSetting();
    HardwareSettingLoaded = false;
  }
#endif
}

Extended ExtAdd(Extended a, Extended b) { KVR_DISPATCH(HwAdd(a, b), SoftAdd(a, b)); }
Extended ExtSub(Extended a, Extended b) { KVR_DISPATCH(HwSub(a, b), SoftSub(a, b)); }
Extended ExtMul(Extended a, Extended b) { KVR_DISPATCH(HwMul(a, b), SoftMul(a, b)); }
Extended ExtDiv(Extended a, Extended b) { KVR_DISPATCH(HwDiv(a, b), SoftDiv(a, b)); }
bool ExtLess(Extended a, Extended b) { KVR_DISPATCH(HwLess(a, b), SoftLess(a, b)); }
bool ExtLessEqual(Extended a, Extended b) { KVR_DISPATCH(HwLessEqual(a, b), SoftLessEqual(a, b)); }
bool ExtEqual(Extended a, Extended b) { KVR_DISPATCH(HwEqual(a, b), SoftEqual(a, b)); }
Extended ExtFromInt32(int32_t i) { KVR_DISPATCH(HwFromInt32(i), SoftFromInt32(i)); }
int32_t ExtToInt32(Extended a, bool towardZero) {
  KVR_DISPATCH(HwToInt32(a, towardZero), SoftToInt32(a, towardZero));
}
Extended ExtRoundToIntegral(Extended a) { KVR_DISPATCH(HwRoundToIntegral(a), SoftRoundToIntegral(a)); }
uint8_t ExtendedFlags() { KVR_DISPATCH(HwFlags(), SoftFlags); }

void ClearExtendedFlags() {
#if KVR_HAVE_X87
  if (UseHardwareArithmetic) {
    HwClearFlags();
    return;
  }
#endif
  SoftFlags = 0;
}

// The sign bit alone changes; NaNs keep their payload and nothing is raised,
// as with the x87's FCHS.
Extended ExtNeg(Extended a) { return Extended{a.Significand, static_cast<uint16_t>(a.SignExponent ^ 0x8000)}; }

Extended ExtFromUInt64(uint64_t u) {
  if (u == 0) return Extended{0, 0};
  int shift = __builtin_clzll(u);
  return Extended{u << shift, static_cast<uint16_t>(16383 + 63 - shift)};
}

void CheckArithmetic(CallSite site) {
  uint8_t flags = ExtendedFlags();
  if (flags & FlagInvalid) ErrorStop(207, site);
  if (flags & FlagDivideByZero) ErrorStop(200, site);
  if (flags & FlagOverflow) ErrorStop(205, site);
}
