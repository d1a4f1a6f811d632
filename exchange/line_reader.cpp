#include "exchange/line_reader.h"

#include "exchange/keywords.h"
#include "exchange/records.h"
#include "exchange/rotation.h"
#include "runtime/error_stop.h"
#include "runtime/text_file.h"

TextString CurrentLine;

// The longest input line that is read; the rest of a longer line is dropped.
constexpr int MaxLineLength = 255;

namespace {

// False where MatchKeyword must be false: an empty line, or a line whose
// first character is neither the keyword's first letter nor the start of a
// number. The classification asks MatchKeyword only about the others.
inline bool MayMatch(const LineRest& line, int16_t code) {
  if (line.Length == 0) return false;
  unsigned char first = line.Chars[0];
  return KeywordOfCode(code).Text[0] == first || BeginsLikeNumber(first);
}

}  // namespace

void ReadRecord() {
  bool atEnd = AtEndOfInput(InputFile);
  CheckIO(CallSite::TestEndOfInput);
  if (atEnd) {
    RecordCode = CodeEndOfInput;
    return;
  }
  ReadLine(InputFile, MaxLineLength, CurrentLine);
  CheckIO(CallSite::ReadInputLine);

  LineRest line = RestOf(CurrentLine);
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
  int16_t candidate = line.Length > 0 ? FirstCandidateFor(line.Chars[0]) : CodeLine + 1;
  while (candidate <= CodeLine && !(MayMatch(line, candidate) && MatchKeyword(line, candidate))) ++candidate;

  if (candidate <= CodeLine) {
    ParseRecordFields(line, candidate);
  } else {
    candidate = CodeUnknownLine;
  }
  RecordCode = candidate;
}

void ResetLineReader() { CurrentLine = TextString{}; }
