// Reading the blank-separated fields of a line into stored numbers.
#pragma once
#include "exchange/keywords.h"
#include "numbers/real48.h"
#include "runtime/fixed_string.h"

// Text (up to 255 bytes) to Real48: one trailing blank is dropped, text that
// is not a number gives 0, a number too large to store ends the program
// with 205 at site.
Real48 ParseNumber(const unsigned char* text, int length, CallSite site);

// ParseNumber's reading before the value is stored: the same text gives the
// same value, but nothing is rounded to Real48 and nothing stops, so a caller
// that must not stop can first test whether the value can be stored.
Extended ParseNumberValue(const unsigned char* text, int length);

// Takes the next field off the front of the unread rest of a line and
// returns its value: the field and the blanks before it are taken off the
// front; the rest then begins with the blank that ended the field, or is
// empty. With keywordInFront, a rest of exactly three characters (a
// two-letter keyword and one character) takes its value from the third
// character alone: "a" to "f" give 10 to 15, anything else its one-character
// number text.
Real48 ReadField(LineRest& line, bool keywordInFront, CallSite site);

// count ReadField(line, false, site) calls, their values stored in
// values[0..count).
void ReadFields(LineRest& line, Real48* values, int count, CallSite site);
