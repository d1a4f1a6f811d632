// The digits of a number below 10^4, two at a time, by fixed-point
// multiplication instead of division.
#pragma once
#include <cstdint>

// c < 10^4 as a fixed-point fraction of 100 with 20 fraction bits: y = c *
// ceil(2^20 / 100) = c * 10486 holds c / 100 in its bits from 20 up and
// the rest, as a fraction of one, below; that fraction times 100 holds the
// low pair in its bits from 20 up. The factor's rounding up errs by less
// than 10^4 * 0.0024 / 2^20 in y, too little to carry into either pair,
// and no product passes 2^32 (c * 10486 < 2^27, the fraction times 100 <
// 2^27). DigitPairs.EveryNumberBelowTenToTheFour checks both pairs of
// every c.
constexpr uint32_t PairFactor = 10486;   // ceil(2^20 / 100)
constexpr uint32_t PairFraction = (uint32_t{1} << 20) - 1;

// The high pair of c < 10^4 (c / 100), and y for LowPair.
inline uint32_t HighPair(uint32_t c, uint32_t* y) {
  *y = c * PairFactor;
  return *y >> 20;
}

// The low pair (c mod 100) of the c that gave y.
inline uint32_t LowPair(uint32_t y) { return (y & PairFraction) * 100 >> 20; }
