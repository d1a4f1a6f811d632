// Full circles at or below the point threshold become points.
#pragma once
#include <cstdint>
#include "numbers/real48.h"

extern Real48 PointThreshold;
extern Real48 RoundedRatio;

// PointThreshold := 0.4, then each S switch in turn may replace it.
void SetPointThreshold();
// CodeCircle or CodePoint for the circle in RecordValues 1..3. Never stops
// the program.
int16_t ApplySmallCircleRule();
// x rounded to the given decimals. False (and *result untouched) when the
// rounding cannot be carried out; never stops the program.
bool RoundTo(Real48 x, int16_t decimals, Real48* result);
Real48 IntPower(Real48 base, int16_t exponent);
