// The two back ends behind numbers/extended.h. Each function has the
// contract of its Ext* counterpart. Soft* is always built; Hw* exists only
// where KVR_HAVE_X87 is 1.
#pragma once
#include "numbers/extended.h"

#if (defined(__x86_64__) || defined(__i386__)) && (__LDBL_MANT_DIG__ == 64)
#define KVR_HAVE_X87 1
#else
#define KVR_HAVE_X87 0
#endif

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
void HwClearFlags();
void HwLoadControlSetting(); // 64-bit precision, round to nearest, all masked
void HwRestoreControlSetting();
#endif
