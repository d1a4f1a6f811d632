// What the field reader needs of the numbers to read a field: the fast
// entry, which reads the plain form of the field at the front of a line
// straight into a Real48 in the pass that finds the field's end; the rule
// for the flags between fields read one after another; and the general
// reading that takes every other field to the same bits (ParseReal and
// ReadPlainReal48, numbers/number_text.h; ExtendedToReal48). The scanners
// behind the fast entry are numbers/plain_number.h, always inline, so that
// a loop over a record's fields runs them without a call; how they are
// tuned is theirs alone.
#pragma once
#include "numbers/extended.h"
#include "numbers/number_text.h"
#include "numbers/plain_number.h"
#include "numbers/real48.h"

// The field at the front of text to lineEnd (text < lineEnd, text[0] no
// blank) is the text up to its first blank (character 32), or all of it.
// Where ReadPlainReal48 of the field would be true, sets *value as it
// would and returns the field's end: its closing blank, or lineEnd.
// Otherwise nullptr, with nothing set, and the caller reads the field by
// the general reading. Never stops the program, and sets no flag. The
// byte at lineEnd is read and must be no digit (ReadPlainFieldEnd).
[[gnu::always_inline]] inline const unsigned char* ReadPlainFieldNumber(const unsigned char* text,
                                                                        const unsigned char* lineEnd,
                                                                        Real48* value) {
  return ReadPlainFieldFlagsClear<false>(text, lineEnd, value);
}

// The same, but a closing blank is taken with the field: the end returned
// is then the character after it, for a caller that goes on to the next
// field and would only skip it.
[[gnu::always_inline]] inline const unsigned char* ReadPlainFieldNumberAndBlank(const unsigned char* text,
                                                                                const unsigned char* lineEnd,
                                                                                Real48* value) {
  return ReadPlainFieldFlagsClear<true>(text, lineEnd, value);
}

// Fields read one after another leave the flags as each one read alone
// would: cleared once before the first, since the fast entry sets none,
// and again only after a field read by the general reading, whose
// arithmetic can set them.
[[gnu::always_inline]] inline void ClearFlagsBeforeField() {
  if (ExtendedFlags() != 0) ClearExtendedFlags();
}
