// Number text in and out: ParseReal (number_text_in.cpp), FormatReal and
// FormatInteger (number_text_out.cpp).
//
// Both conversions are fixed sequences of rounded extended operations,
// numbered below; the bits they give are those of the sequence, not of the
// correctly rounded decimal value. The code takes shortcuts only where a
// step is exact or has one possible rounding, and each shortcut's comment
// names the step it stands for and the test that holds it against the
// plain steps in both back ends (number_text_test.cpp writes the steps out
// with nothing cached and no integer shortcut).
#pragma once
#include <cstdint>

#include "numbers/extended_value.h"
#include "numbers/real48.h"

// Reads text[0..length) (0..255 bytes) as a number. *position is 0 when the
// whole text was a number, otherwise the 1-based index in the whole text
// (leading blanks counted) at which reading failed, and the value is then
// +0. Never stops the program: the flags are cleared at the start, tested
// at R9 and cleared at the end, with every fault masked in between.
//
// The syntax: blanks (character 32 only), an optional "+" or "-", a
// mantissa of digits with an optional "." and more digits (either run may
// be empty, not the mantissa as a whole), then optionally "E" or "e", an
// optional sign and either decimal digits or "$" and hexadecimal digits;
// nothing may follow.
//   R1. Skip leading blanks. If nothing remains, fail just past the end.
//   R2. If the next character is "+" or "-", note it and skip it.
//   R3. Integer digits: A starts at 0; for each digit d, A = A * 10, then
//       A = A + d, each one rounded extended operation.
//   R4. If "." follows, skip it and read the digits after it into A in the
//       same way; F is their count (0 without a point).
//   R5. If R3 and R4 read no character, fail at the current position.
//   R6. If "E" or "e" follows, skip it and read the exponent X by X1..X7;
//       if that fails, fail where it stopped. Without it X = 0.
//   R7. v = ScaleByPowerOfTen(A, X - F).
//   R8. If the sign was "-", v = -v.
//   R9. If the invalid or the overflow flag is up (the value is beyond the
//       extended range), fail just after the last character read.
//   R10. If characters remain, fail at the first of them; otherwise the
//       result is v, position 0.
// The exponent, from just after the "E":
//   X1. If nothing remains, fail just past the end.
//   X2. Skip a "+", or note and skip a "-". If nothing remains, fail just
//       past the end.
//   X3. After "$" (failing just past the end if nothing follows it), read
//       hexadecimal digits into a 32-bit value, four bits each; a digit
//       that would push a set bit out of the 32 bits fails there.
//   X4. Otherwise read decimal digits: before each, a value already at
//       2^28 or more fails at that digit; then value = value * 10 + digit,
//       and a value that reaches 2^31 fails at that digit.
//   X5. Reading stops at the first character that is not a digit of the
//       kind; no digits at all give 0 (and R10 fails at what stopped it).
//   X6. If "-" was noted, negate the value (32-bit two's complement).
//   X7. Read as a 32-bit signed number, the value must lie in -4998..4998;
//       otherwise fail just after the exponent's last digit.
// A mantissa of up to 19 digits is exact through R3 and R4; with |X - F| <=
// 27 R7 is then one rounding, and v the text's value correctly rounded.
Extended ParseReal(const unsigned char* text, int length, uint16_t* position);

// ExtendedToReal48(ParseReal(text, length, &position)) for the common
// forms of a field, read in one pass: the plain form of up to 16
// characters (an optional sign, digits with at most one point among or
// around them, at least one digit, then optionally "E" or "e", an optional
// sign and one to four decimal digits) and FormatReal's 23-character form,
// when the value can neither stop the program nor store as zero. True with *value set for
// them; false with nothing set for every other text, which the caller then
// reads with ParseReal. Either way the flags are left clear, as ParseReal
// leaves them. Never stops the program.
bool ReadPlainReal48(const unsigned char* text, int length, Real48* value);

// Longest text FormatReal produces: 18 digits + 8.
constexpr int MaxRealText = 26;

// Writes x in the scientific form with n significant digits: the sign (a
// blank, or "-" when x's sign bit is set), d1, "." and d2..dn, "E", the
// exponent sign ("+" from 0 up), and |D| in 4 digits. Writes n + 8
// characters to out (no padding) and returns the count. Never stops the
// program; leaves the flags clear.
//   W1. n = width - 8, raised to 2 and lowered to 18.
//   W2. Every fault masked, 64-bit precision, to nearest (the back ends'
//       own setting), for W3 to W10.
//   W3. Note the sign of x and continue with |x|.
//   W4. Zero (biased exponent 0): the digits are all 0 and D = 0; on to W10.
//   W5. b = biased exponent - 16383; D = floor(b * 19728 / 65536), the
//       signed 32-bit product shifted right by 16.
//   W6. S = ScaleByPowerOfTen(|x|, 17 - D), rounded to an integer (nearest,
//       ties to even).
//   W7. If S >= 10^18: S = S / 10 (one rounded division) and D = D + 1.
//   W8. Round S to an integer and write it as 18 digits g1..g18. Every
//       Real48 value gives 10^17 <= S < 10^18, so g1 is not 0.
//   W9. Unless n = 18, round to n digits by g(n+1) alone: 5 or more adds 1
//       to g1..gn, and a carry out of g1 gives 1 and zeros and D = D + 1.
//       Only g(n+1) counts, so the digits can differ from rounding the
//       exact value once.
//   W10. Build the text from the sign, g1..gn and D.
//   W11. Clear the flags.
int FormatReal(Extended x, int16_t width, char* out);

// FormatReal(Real48ToExtended(r), 23, out): writes exactly 23 characters
// to out and returns 23. Never stops the program; leaves the flags clear.
int FormatReal48(const Real48& r, char* out);

// For the Real48 whose six bytes are word's low 48 bits, as Real48FromWord
// takes them (the bits above are not read): FormatReal48's 23 characters
// at out[0..23) and a blank at out[23], with the flags as they were (the
// text is integer work alone). For a writer that puts values one after
// another with a blank between them and clears the flags once for all.
void FormatReal48WordAndBlank(uint64_t word, char* out);

// "-" for negatives, then the digits of the magnitude without leading
// zeros ("0" for zero; -2147483648 included). Writes at most 11 characters
// and returns the count.
int FormatInteger(int32_t i, char* out);
