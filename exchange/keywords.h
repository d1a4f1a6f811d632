// The vocabulary of the exchange file: the keyword table, the record codes
// it gives, the code of the last line read, and the few rules that take a
// keyword off the front of a line.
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

// The entry for a record code -1..34, in table (KeywordTable, or the same
// table where it is being built).
constexpr const KeywordEntry& KeywordOfCodeIn(const KeywordEntry* table, int code) { return table[code + 1]; }
inline const KeywordEntry& KeywordOfCode(int code) { return KeywordOfCodeIn(KeywordTable, code); }

// RecordCode: the kind of the last line read, or a state. The states:
constexpr int16_t CodeNoExchangeFile = -5;
constexpr int16_t CodeEndOfInput = -4;
constexpr int16_t CodeReady = -3;
constexpr int16_t CodeUnknownLine = -2;
// The code of each entry of KeywordTable, in its order.
constexpr int16_t CodeComment = -1;   // "#"
constexpr int16_t CodeHq = 0;         // "hq": matched, no fields, not written
constexpr int16_t CodeHk = 1;
constexpr int16_t CodeHs = 2;         // the sixteen group scales
constexpr int16_t CodeLg = 3;         // the current group
constexpr int16_t CodeLy = 4;
constexpr int16_t CodeHcw = 5;
constexpr int16_t CodeHch = 6;
constexpr int16_t CodeHcd = 7;        // ten whole numbers
constexpr int16_t CodeHn = 8;         // read, not written
constexpr int16_t CodeHp = 9;         // read, not written
constexpr int16_t CodeLt = 10;
constexpr int16_t CodeLc = 11;
constexpr int16_t CodePn = 12;
constexpr int16_t CodeCn = 13;
constexpr int16_t CodeCircle = 14;    // "ci" with three values
constexpr int16_t CodeArc = 15;       // "ci" with more; reached only from CodeCircle
constexpr int16_t CodeCh = 16;        // CodeCh..CodeC2: the text records
constexpr int16_t CodeCv = 17;
constexpr int16_t CodeCs = 18;
constexpr int16_t CodeCr = 19;
constexpr int16_t CodeCo = 20;
constexpr int16_t CodeCp = 21;
constexpr int16_t CodeCt = 22;
constexpr int16_t CodeCk = 23;
constexpr int16_t CodeCz = 24;
constexpr int16_t CodeC2 = 25;
constexpr int16_t CodePoint = 26;     // "pt"
constexpr int16_t CodeLine = 27;      // "ld", and every line that begins like a number
// CodeLine is the last code a line can get; the entries after it are never
// matched.
constexpr int16_t CodeSecondHq = 28;
constexpr int16_t CodeHe = 29;
constexpr int16_t CodeHeader = 30;    // "hd", written first
constexpr int16_t CodeHHash = 31;     // "h#"
constexpr int16_t CodeHz = 32;
constexpr int16_t CodeLgn = 33;
constexpr int16_t CodeLyn = 34;

constexpr int16_t HeaderPosition = CodeHeader + 2;  // its KeywordTable position

// Set by RotateExchangeFile (CodeNoExchangeFile or CodeReady) and by each
// ReadRecord; read by the main loop.
extern int16_t RecordCode;

// What is still unread of a line. The classifier and the field reader take
// characters off its front by moving Chars forward, so a line is never
// copied while its fields are read. Chars points into the line's storage,
// which must outlive the rest. The byte after the rest, Chars[Length], is
// readable and no decimal digit (ReadRecord puts a zero byte there): the
// field reader's runs of digits stop at it without a test of the end.
struct LineRest {
  const unsigned char* Chars;
  int Length;                 // 0..255
};

inline LineRest RestOf(const TextString& line) { return LineRest{line.Chars, line.Length}; }

// Removes the blanks (character 32 only) from the front of the line.
inline void StripLeadingBlanks(LineRest& line) {
  while (line.Length > 0 && line.Chars[0] == ' ') {
    ++line.Chars;
    --line.Length;
  }
}

// A line that begins with a digit, a sign or a point is a line record.
constexpr bool BeginsLikeNumber(unsigned char first) {
  return first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9');
}

// True when the line belongs to the entry of code. A line beginning with a
// digit, "+", "-" or "." belongs to every entry and sets code to CodeLine;
// otherwise the keyword must be a byte-for-byte prefix of the line.
// (Inline, as the two below: the classification calls it for each entry.)
inline bool MatchKeyword(const LineRest& line, int16_t& code) {
  if (line.Length == 0) return false;
  if (BeginsLikeNumber(line.Chars[0])) {
    code = CodeLine;
    return true;
  }
  const KeywordEntry& keyword = KeywordOfCode(code);
  if (line.Length < keyword.Length) return false;
  for (int i = 0; i < keyword.Length; ++i) {
    if (line.Chars[i] != keyword.Text[i]) return false;
  }
  return true;
}

// Where a line's keyword is looked up by its first two characters: for
// each first character a row (0 where no keyword up to CodeLine begins
// with it), and in the row, for each second character, the first code up
// to CodeLine whose keyword begins with those characters or is the first
// character alone (the second character 0 stands for a line of one
// character too, which no keyword of two characters or more can match, as
// none has a zero byte), or CodeLine + 1 where there is none. After a
// candidate that fails (a keyword of three characters whose third differs,
// or that the line is too short for), Next gives the next code up to
// CodeLine whose keyword the same two characters can begin, or CodeLine +
// 1. All made from KeywordTable.
struct KeywordLookup {
  uint8_t RowOf[256];
  int8_t First[6][256];
  int8_t Next[CodeLine - CodeComment + 1];
};
extern const KeywordLookup KeywordCandidates;

// The classification of a line that does not begin like a number: the
// first code from CodeComment up to CodeLine whose keyword is a prefix of
// the line, as trying the entries in table order finds it, or CodeLine + 1
// when none is. Only entries whose keyword begins as the line does are
// tried, in table order, so the first that matches is the one the whole
// table gives: KeywordLookup.SameCodeAsTheTableInOrder holds it for every
// line of up to three characters over the keywords' characters and others.
inline int16_t ClassifyKeywordLine(const LineRest& line) {
  if (line.Length == 0) return CodeLine + 1;
  int row = KeywordCandidates.RowOf[line.Chars[0]];
  int16_t code = KeywordCandidates.First[row][line.Length >= 2 ? line.Chars[1] : 0];
  while (code <= CodeLine && !MatchKeyword(line, code)) code = KeywordCandidates.Next[code - CodeComment];
  return code;
}

// Removes as many characters as the keyword of code has; no blank is needed
// or removed after them. A line no longer than the keyword becomes empty.
inline void StripKeyword(LineRest& line, int16_t code) {
  int n = KeywordOfCode(code).Length;
  if (n > line.Length) n = line.Length;
  line.Chars += n;
  line.Length -= n;
}

// Puts RecordCode back as a new process has it. Every process-wide variable
// of this file is reset here (ResetProgramState calls it).
void ResetRecordCode();
