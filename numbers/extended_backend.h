// The two back ends behind numbers/extended.h. Each function has the
// contract of its Ext* counterpart. Soft* is always built; Hw* exists only
// where KVR_HAVE_X87 is 1.
#pragma once
#include <cstdint>

#include "numbers/extended_value.h"

Extended SoftAdd(Extended a, Extended b);
Extended SoftSub(Extended a, Extended b);
Extended SoftMul(Extended a, Extended b);
Extended SoftDiv(Extended a, Extended b);
bool SoftLess(Extended a, Extended b);
bool SoftLessEqual(Extended a, Extended b);
bool SoftEqual(Extended a, Extended b);
Extended SoftFromInt32(int32_t i);
int32_t SoftToInt32(Extended a, bool towardZero);
Extended SoftRoundToIntegral(Extended a);
extern uint8_t SoftFlags;   // the software back end's sticky flags

#if KVR_HAVE_X87
Extended HwAdd(Extended a, Extended b);
Extended HwSub(Extended a, Extended b);
Extended HwMul(Extended a, Extended b);
Extended HwDiv(Extended a, Extended b);
bool HwLess(Extended a, Extended b);
bool HwLessEqual(Extended a, Extended b);
bool HwEqual(Extended a, Extended b);
Extended HwFromInt32(int32_t i);
int32_t HwToInt32(Extended a, bool towardZero);
Extended HwRoundToIntegral(Extended a);
uint8_t HwFlags();           // from the x87 status word
void HwClearFlags();         // FNCLEX
// Loads the run's control word: 64-bit precision, round to nearest, all
// masked. The word it replaces is not kept here: a run gets the caller's
// back with the floating-point environment the platform layer saved at
// start-up and gives back on every way out.
void HwLoadControlSetting();

// True while the x87 status word is known to hold no exception flag: set by
// HwClearFlags and by an HwFlags that found none, cleared by every Hw
// operation. ExtendedFlags answers 0 from it without reading the status
// word. The program runs no x87 instruction outside this back end; code
// that does (a C library call on long double, in a test or benchmark) must
// call HwClearFlags or HwFlags afterwards for its flags to be seen.
extern bool HwFlagsClear;
#endif
