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

// The sixteen digits of high * 10^8 + low (high and low below 10^8) as
// sixteen characters at out[0..16), leading zeros included: high's eight
// and then low's, by EightDigitCharacters, or with SSE2 by all four
// four-digit groups at once. There each group c < 10^4 (high / 10^4 and
// high mod 10^4, by x * ceil(2^45 / 10^4) >> 45, exact below 2^32, and
// the same for low) fills four 16-bit lanes, which become c / 1000, c /
// 100, c / 10 and c by two high-half products each ((4c * 8389 >> 16) *
// 2^7 >> 16 for c / 1000, and 5243, 2^11; 13108, 2^13; 32768, 2^15 for
// the others, exact below 10^4); each lane less ten times the lane before
// it (0 before the first) is then one digit.
// DigitCharacters.EveryGroupValue checks every group value in every place.
//
// WriteFirstDigitPointAndFourteen, for high below 10^7, writes the fifteen
// digits g1..g15 of the same number as g1, a point and g2..g15 at
// out[0..16): the sixteen digits, whose first is then 0, with that 0 and g1
// swapped and the 0 made a point. DigitCharacters.EveryGroupValueWithAPoint
// checks every group value in every place.
#if defined(__SSE2__)
#include <emmintrin.h>
// The sixteen digits of high and low as 16-bit lanes in the order they are
// written: high's eight in the first register, low's in the second.
struct SixteenDigitLanes {
  __m128i First, Second;
};
inline SixteenDigitLanes SixteenDigitValues(uint32_t high, uint32_t low) {
  // high and low in the two 64-bit lanes, from registers (_mm_set_epi64x
  // goes through memory).
  __m128i x = _mm_unpacklo_epi64(_mm_cvtsi32_si128(static_cast<int>(high)), _mm_cvtsi32_si128(static_cast<int>(low)));
  __m128i q = _mm_srli_epi64(_mm_mul_epu32(x, _mm_set1_epi32(static_cast<int>(0xD1B71759u))), 45);
  __m128i r = _mm_sub_epi32(x, _mm_mul_epu32(q, _mm_set1_epi32(10000)));
  __m128i groups = _mm_or_si128(q, _mm_slli_epi64(r, 16));   // 16-bit: high's two, 0, 0, low's two, 0, 0
  groups = _mm_slli_epi16(groups, 2);                          // 4c, below 2^16
  __m128i first = _mm_unpacklo_epi16(groups, groups);
  __m128i second = _mm_unpackhi_epi16(groups, groups);
  first = _mm_unpacklo_epi32(first, first);   // 4c in four lanes each
  second = _mm_unpacklo_epi32(second, second);
  const __m128i divide = _mm_setr_epi16(8389, 5243, 13108, static_cast<short>(32768), 8389, 5243, 13108,
                                        static_cast<short>(32768));
  const __m128i shift = _mm_setr_epi16(1 << 7, 1 << 11, 1 << 13, static_cast<short>(1 << 15), 1 << 7, 1 << 11,
                                       1 << 13, static_cast<short>(1 << 15));
  first = _mm_mulhi_epu16(_mm_mulhi_epu16(first, divide), shift);
  second = _mm_mulhi_epu16(_mm_mulhi_epu16(second, divide), shift);
  const __m128i ten = _mm_set1_epi16(10);
  first = _mm_sub_epi16(first, _mm_slli_epi64(_mm_mullo_epi16(first, ten), 16));
  second = _mm_sub_epi16(second, _mm_slli_epi64(_mm_mullo_epi16(second, ten), 16));
  return {first, second};
}

inline void WriteSixteenDigits(uint32_t high, uint32_t low, char* out) {
  SixteenDigitLanes digits = SixteenDigitValues(high, low);
  __m128i characters = _mm_add_epi8(_mm_packus_epi16(digits.First, digits.Second), _mm_set1_epi8('0'));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), characters);
}

// high / 10^4 is below 1000, so the first lane (its thousands) is the
// digit 0. Lanes 0 and 1 swapped, one PSHUFLW, put g1 first and the 0 after
// it, where '.' is added in place of '0'.
inline void WriteFirstDigitPointAndFourteen(uint32_t high, uint32_t low, char* out) {
  SixteenDigitLanes digits = SixteenDigitValues(high, low);
  __m128i first = _mm_shufflelo_epi16(digits.First, _MM_SHUFFLE(3, 2, 0, 1));
  const __m128i zeros = _mm_setr_epi8('0', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0');
  __m128i characters = _mm_add_epi8(_mm_packus_epi16(first, digits.Second), zeros);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), characters);
}
#else
inline void WriteSixteenDigits(uint32_t high, uint32_t low, char* out) {
  uint64_t head = EightDigitCharacters(high);
  uint64_t tail = EightDigitCharacters(low);
  __builtin_memcpy(out, &head, 8);
  __builtin_memcpy(out + 8, &tail, 8);
}

inline void WriteFirstDigitPointAndFourteen(uint32_t high, uint32_t low, char* out) {
  WriteSixteenDigits(high, low, out);
  out[0] = out[1];
  out[1] = '.';
}
#endif
