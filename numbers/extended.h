// The 80-bit extended value and the arithmetic on it.
//
// Two back ends give the same bits and the same flags for every operation:
// the x87 (where the compiler's long double is the x87 format) and an
// integer emulation that runs everywhere. UseHardwareArithmetic selects
// between them; NumericStartUp sets it once from the "87" environment entry.
//
// The raw operations below never stop the program: they run with every
// fault masked, deliver the masked IEEE result (x87 conventions: default NaN
// FFFF C000000000000000, tininess after rounding, integer indefinite
// 80000000 for an invalid conversion) and raise sticky flags. The program's
// normal setting, in which invalid operation (207), division by zero (200)
// and overflow (205) end the run, is CheckArithmetic after the operation.
#pragma once
#include <cstdint>

#include "numbers/extended_backend.h"
#include "numbers/extended_value.h"
#include "runtime/error_stop.h"

extern bool UseHardwareArithmetic;

// True when this build has the x87 back end.
bool HardwareArithmeticAvailable();

// Chooses the back end from the first environment entry that begins "87=":
// "Y" or "y" selects the hardware where the build has it, any other value
// the software; without the entry, the hardware when the build has it. Loads
// the control setting (64-bit precision, round to nearest, faults masked in
// the unit, unmasked in effect through CheckArithmetic) and clears the flags.
// Called after RuntimeStartUp, whose saved floating-point environment gives
// the caller's control setting back when the run ends.
void NumericStartUp();

// u as an extended value, exact. (The bit-level helpers that need no call
// are in extended_value.h.)
Extended ExtFromUInt64(uint64_t u);

// Ends the program for the fault flags among flags: invalid 207, division
// by zero 200, overflow 205, in that order of precedence.
[[noreturn]] void ArithmeticStop(uint8_t flags, CallSite site);

// The operations. Each is one test of UseHardwareArithmetic and a call into
// the chosen back end, inline, so that a caller pays no call for the choice.

#if KVR_HAVE_X87
#define KVR_DISPATCH(hw, soft) return UseHardwareArithmetic ? (hw) : (soft)
#else
#define KVR_DISPATCH(hw, soft) return (soft)
#endif

inline Extended ExtAdd(Extended a, Extended b) { KVR_DISPATCH(HwAdd(a, b), SoftAdd(a, b)); }
inline Extended ExtSub(Extended a, Extended b) { KVR_DISPATCH(HwSub(a, b), SoftSub(a, b)); }
inline Extended ExtMul(Extended a, Extended b) { KVR_DISPATCH(HwMul(a, b), SoftMul(a, b)); }
inline Extended ExtDiv(Extended a, Extended b) { KVR_DISPATCH(HwDiv(a, b), SoftDiv(a, b)); }

// Exact: the sign bit alone changes; NaNs keep their payload and nothing is
// raised, as with the x87's FCHS.
inline Extended ExtNeg(Extended a) { return Extended{a.Significand, static_cast<uint16_t>(a.SignExponent ^ 0x8000)}; }

// ExtLess and ExtLessEqual are signaling (any NaN raises invalid), ExtEqual
// is quiet (only a signaling NaN raises invalid).
inline bool ExtLess(Extended a, Extended b) { KVR_DISPATCH(HwLess(a, b), SoftLess(a, b)); }
inline bool ExtLessEqual(Extended a, Extended b) { KVR_DISPATCH(HwLessEqual(a, b), SoftLessEqual(a, b)); }
inline bool ExtEqual(Extended a, Extended b) { KVR_DISPATCH(HwEqual(a, b), SoftEqual(a, b)); }

// Exact.
inline Extended ExtFromInt32(int32_t i) { KVR_DISPATCH(HwFromInt32(i), SoftFromInt32(i)); }

// Nearest-even, or toward zero.
inline int32_t ExtToInt32(Extended a, bool towardZero) {
  KVR_DISPATCH(HwToInt32(a, towardZero), SoftToInt32(a, towardZero));
}

// Nearest-even.
inline Extended ExtRoundToIntegral(Extended a) { KVR_DISPATCH(HwRoundToIntegral(a), SoftRoundToIntegral(a)); }

// The sticky flags. With the hardware, a status word already known to hold
// no flag is not read again: reading it waits for the x87 to finish.
inline uint8_t ExtendedFlags() { KVR_DISPATCH(HwFlagsClear ? uint8_t{0} : HwFlags(), SoftFlags); }

inline void ClearExtendedFlags() {
#if KVR_HAVE_X87
  if (UseHardwareArithmetic) {
    HwClearFlags();
    return;
  }
#endif
  SoftFlags = 0;
}

#undef KVR_DISPATCH

// Ends the program when an unmasked fault flag is up: invalid 207, division
// by zero 200, overflow 205, at site. Other flags are left as they are.
inline void CheckArithmetic(CallSite site) {
  uint8_t flags = ExtendedFlags();
  if (flags & (FlagInvalid | FlagDivideByZero | FlagOverflow)) ArithmeticStop(flags, site);
}

// Puts the choice of back end and both back ends' flags back as a new
// process has them (software, no flag). Every process-wide variable of the
// arithmetic is reset here (ResetProgramState calls it); the x87 control
// word is the platform layer's (NumericStartUp).
void ResetArithmetic();
