// Full circles at or below the point threshold become points.
#pragma once
#include <cstdint>
#include "numbers/real48.h"

// The limit of the rule: 0.4, or an S value rounded to hundredths that lies
// in 0.01..60000. Set once before the first record, then only read.
extern Real48 PointThreshold;
// The rounded radius-to-scale ratio of the last full circle.
extern Real48 RoundedRatio;

// PointThreshold := 0.4, then each S switch in turn may replace it. Never
// stops the program: a value that is not a number, lies outside
// 0.01..60000 after rounding, or is beyond the range of Real48 gives 0.4.
void SetPointThreshold();
// CodeCircle or CodePoint for the circle in RecordValues 1..3. Never stops
// the program.
int16_t ApplySmallCircleRule();
// x rounded to the given decimals. False (and *result untouched) when the
// rounding cannot be carried out: the scaled value is too large to store or
// rounds outside the 32-bit range, or decimals lies outside 0..31 (beyond
// 31 the squarings of IntPower overflow). Never stops the program.
bool RoundTo(Real48 x, int16_t decimals, Real48* result);
// base to the power exponent by repeated squaring, each product stored. The
// program only computes 10 to the power 2; large results end the program as
// any stored overflow does.
Real48 IntPower(Real48 base, int16_t exponent);

// Puts PointThreshold and RoundedRatio back as a new process has them (0).
// Every process-wide variable of this file is reset here (ResetProgramState
// calls it).
void ResetSmallCircleRule();
