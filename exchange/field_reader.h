// Reading the blank-separated fields of a line into stored numbers.
#pragma once
#include "exchange/keywords.h"
#include "numbers/field_number.h"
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

// ReadFields' reading of a field that ReadPlainFieldNumber did not
// take (field to lineEnd, its leading blanks skipped), last where no field
// follows it. Returns where the rest begins.
const unsigned char* ReadFieldBySteps(const unsigned char* field, const unsigned char* lineEnd, Real48* value,
                                      CallSite site, bool last);

// One field of ReadFields: the blanks before it skipped, then its plain
// form read in the pass that finds its end (a field never ends in a blank,
// so ParseNumber would have none to drop), or else the steps. Returns
// where the rest begins: for the last field its closing blank or lineEnd,
// as ReadField leaves the rest; before it, the plain field's closing blank
// is taken with the field, one of the blanks the next field skips anyway.
template <bool Last>
[[gnu::always_inline]] inline const unsigned char* ReadOneField(const unsigned char* p, const unsigned char* lineEnd,
                                                                Real48* value, CallSite site) {
  for (;;) {
    if (p == lineEnd) return ReadFieldBySteps(p, lineEnd, value, site, Last);
    if (*p != ' ') break;
    ++p;
  }
  const unsigned char* fieldEnd =
      Last ? ReadPlainFieldNumber(p, lineEnd, value) : ReadPlainFieldNumberAndBlank(p, lineEnd, value);
  if (fieldEnd != nullptr) [[likely]]
    return fieldEnd;
  return ReadFieldBySteps(p, lineEnd, value, site, Last);
}

// ReadFields(line, values, 4, site), inline: most records of a drawing
// have four fields, read here one after another with no loop to count
// them, and the record loop reads them without a call.
[[gnu::always_inline]] inline void ReadFourFields(LineRest& line, Real48* values, CallSite site) {
  // The rest is kept here as a position and its end while the fields are
  // taken off it, and handed back at the end: through the reference, every
  // character taken would be a store, and a length would be one more
  // update per character.
  const unsigned char* p = line.Chars;
  const unsigned char* lineEnd = line.Chars + line.Length;
  // The flags as each field read alone would leave them (ClearFlagsBeforeField):
  // cleared here once, and again after a field read by ParseNumber where
  // another field follows (the last one's flags are left as they were).
  // ReadFieldsTogether.AsOneByOne holds it.
  ClearFlagsBeforeField();
  p = ReadOneField<false>(p, lineEnd, &values[0], site);
  p = ReadOneField<false>(p, lineEnd, &values[1], site);
  p = ReadOneField<false>(p, lineEnd, &values[2], site);
  p = ReadOneField<true>(p, lineEnd, &values[3], site);
  line.Chars = p;
  line.Length = static_cast<int>(lineEnd - p);
}
