// The record store and the written form of every record kind.
#pragma once
#include <cstdint>
#include "exchange/keywords.h"
#include "numbers/real48.h"
#include "runtime/fixed_string.h"

// The record store: the values of the last record of each kind. All start at
// zero. Index ranges as in the file: GroupScales 0..15, the others from 1
// (slot 0 unused).
extern Real48 HkValue;
extern Real48 GroupScales[16];
extern int16_t CurrentGroup;        // always 0..15
extern int16_t LyValue;
extern Real48 HcwValues[11];
extern Real48 HchValues[11];
extern Real48 HcdValues[11];
extern int16_t LtValue, LcValue, PnValue, CnValue;
extern Real48 RecordValues[8];
extern TextString RecordText;

// Reads the fields of a classified line into the store from the unread rest
// of the line (leading blanks removed, keyword still in front), taking what
// it reads off the front; code may go from CodeCircle to CodeArc.
void ParseRecordFields(LineRest& line, int16_t& code);
// ParseRecordFields(line, CodeLine) for a line that begins like a number
// (no "ld" in front): its four values, with nothing else to choose.
void ParseNumberLineFields(LineRest& line);
// Writes the line of the record with this code, or nothing for a code
// without a written form; each write statement is followed by CheckIO.
void WriteRecord(int16_t code);
// Writes keyword (KeywordTable position 1..36), text and line end as one
// statement, then CheckIO.
void WriteKeywordLine(int position, const TextString& text);

// Puts the whole record store back as a new process has it (every value 0,
// the text empty). Every process-wide variable of this file is reset here
// (ResetProgramState calls it).
void ResetRecordStore();
