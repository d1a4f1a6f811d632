// Eight decimal digits at once, by fixed-point multiplication instead of
// division.
#pragma once
#include <bit>
#include <cstdint>

// The eight digits of x < 10^8 as eight characters in one word, the first
// in its lowest byte (for a store in memory order): x as two four-digit
// lanes of 32 bits, each split into two pairs (c / 100 as c * 10486 >> 20,
// 10486 = ceil(2^20 / 100), whose rounding up errs by less than 10^4 *
// 0.0024 / 2^20, too little to carry into the quotient below 10^4), each
// pair into two digits (p / 10 as p * 103 >> 10, exact below 100: 103 /
// 1024 errs by 0.6 / 1024 of p / 10). No lane's product reaches the next
// lane (10^4 * 10486 < 2^32, 100 * 103 < 2^16) and no remainder borrows
// from one, so the lanes are computed side by side.
// DigitCharacters.EveryLaneValue checks every lane value in both lanes.
inline uint64_t EightDigitCharacters(uint32_t x) {
  uint64_t v = x / 10000 | static_cast<uint64_t>(x % 10000) << 32;
  uint64_t q = (v * 10486 >> 20) & 0x0000007F0000007FULL;
  v = q | (v - q * 100) << 16;
  q = (v * 103 >> 10) & 0x000F000F000F000FULL;
  v = q | (v - q * 10) << 8;
  v += 0x3030303030303030ULL;
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}
