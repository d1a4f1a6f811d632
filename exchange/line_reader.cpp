#include "exchange/line_reader.h"

#include <cstring>

#include "exchange/keywords.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "runtime/error_stop.h"
#include "runtime/text_file.h"

TextString CurrentLine;

// The longest input line that is read; the rest of a longer line is dropped.
constexpr int MaxLineLength = 255;
static_assert(sizeof CurrentLine.Chars == MaxLineLength, "a line of the whole capacity is the longest read");

void ReadRecord() {
  bool atEnd = AtEndOfInput(InputFile);
  CheckIO(CallSite::TestEndOfInput);
  if (atEnd) {
    RecordCode = CodeEndOfInput;
    return;
  }
  ReadLine(InputFile, MaxLineLength, CurrentLine);
  CheckIO(CallSite::ReadInputLine);

  // A zero byte after the line's last character, where the field reader's
  // runs of digits stop (LineRest). A line of the whole capacity has no room
  // for it and is read from a copy that has.
  unsigned char wholeLine[MaxLineLength + 1];
  LineRest line = RestOf(CurrentLine);
  if (CurrentLine.Length < MaxLineLength) {
    CurrentLine.Chars[CurrentLine.Length] = 0;
  } else {
    std::memcpy(wholeLine, CurrentLine.Chars, MaxLineLength);
    wholeLine[MaxLineLength] = 0;
    line.Chars = wholeLine;
  }
  StripLeadingBlanks(line);

  // A line that begins like a number matches the first entry tried, as a
  // line record: most lines of a drawing are such lines.
  if (line.Length > 0 && BeginsLikeNumber(line.Chars[0])) {
    ParseNumberLineFields(line);
    RecordCode = CodeLine;
    return;
  }

  // Only codes up to CodeLine are matched; the entries after it are written
  // forms and states, never input.
  int16_t candidate = ClassifyKeywordLine(line);

  if (candidate <= CodeLine) {
    ParseRecordFields(line, candidate);
  } else {
    candidate = CodeUnknownLine;
  }
  RecordCode = candidate;
}

void ResetLineReader() { CurrentLine = TextString{}; }
