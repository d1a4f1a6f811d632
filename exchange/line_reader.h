// Reading the exchange file line by line and classifying each line by the
// keyword at its front.
#pragma once
#include <cstdint>
#include "runtime/fixed_string.h"

// One keyword of the exchange file. The entry at position p (1..36) is
// KeywordTable[p - 1], and its code is p - 2.
struct KeywordEntry {
  int16_t Code;
  uint8_t Length;             // 1..3 characters
  unsigned char Text[4];      // the characters, then a zero
};

constexpr int KeywordCount = 36;

// The vocabulary in its fixed order. Order matters: classification tries the
// entries from the first, and the first whose keyword prefixes the line wins
// ("lgn" is "lg", the second "ci" and everything after "ld" are never
// matched).
extern const KeywordEntry KeywordTable[KeywordCount];

// The entry for a record code -1..34.
inline const KeywordEntry& KeywordOfCode(int code) { return KeywordTable[code + 1]; }

// What is still unread of a line. The classifier and the field reader take
// characters off its front by moving Chars forward, so a line is never
// copied while its fields are read. Chars points into the line's storage,
// which must outlive the rest.
struct LineRest {
  const unsigned char* Chars;
  int Length;                 // 0..255
};

inline LineRest RestOf(const TextString& line) { return LineRest{line.Chars, line.Length}; }

// The line being read by ReadRecord; what is left of it after its fields
// were read is not kept.
extern TextString CurrentLine;

// Reads the next line of InputFile into CurrentLine, classifies it, has its
// fields read into the record store and sets RecordCode (CodeEndOfInput at
// the end of the input, CodeUnknownLine for a line that matches no keyword).
// Every file operation is followed by CheckIO.
void ReadRecord();

// Removes the blanks (character 32 only) from the front of the line.
inline void StripLeadingBlanks(LineRest& line) {
  while (line.Length > 0 && line.Chars[0] == ' ') {
    ++line.Chars;
    --line.Length;
  }
}

// True when the line belongs to the entry of code. A line beginning with a
// digit, "+", "-" or "." belongs to every entry and sets code to CodeLine;
// otherwise the keyword must be a byte-for-byte prefix of the line.
bool MatchKeyword(const LineRest& line, int16_t& code);

// Removes as many characters as the keyword of code has; no blank is needed
// or removed after them. A line no longer than the keyword becomes empty.
void StripKeyword(LineRest& line, int16_t code);
